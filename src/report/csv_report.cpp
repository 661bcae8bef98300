// The CSV form of the command line's results, for spreadsheets and scripts.
//
// RFC 4180 fields, quoted only where needed. Lines end in a line feed, not
// the carriage return and line feed of the RFC: every text the program
// writes ends its lines that way, the spreadsheets and CSV libraries in use
// read both, and line-oriented tools (cut, awk, grep) would otherwise see a
// carriage return at the end of every last field.
#include <string>
#include <string_view>

#include "platform/path.h"
#include "report/writers.h"
#include "text/json.h"
#include "text/quote.h"
#include "text/time_format.h"

namespace sizemole {
namespace {

// Appends one field: between double quotes, with each double quote doubled,
// when it holds a comma, a double quote or a line break; else as it is. On
// a terminal a name is escaped first, so it cannot drive the terminal.
void appendField(std::string& out, std::string_view field, bool terminal) {
  if (terminal) {
    std::string shown;
    text::appendForTerminal(shown, field, kPathSeparator);
    appendField(out, shown, false);
    return;
  }
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

Error writeCSV(Sink& out, const ScanReport& report) {
  const bool terminal = out.isTerminal();
  std::string doc;
  if (report.byExtension) {
    doc += "ext,size,files,share\n";
    for (const ExtTotal& row : report.extensions) {
      appendField(doc, extensionLabel(row), terminal);
      doc += ',' + std::to_string(row.Size) + ',' + std::to_string(row.Files) + ',';
      doc += text::formatJsonNumber(shareOf(row.Size, report.stats.Bytes));
      doc += '\n';
    }
    return out.write(doc);
  }
  doc += "path,size,mod_time,is_dir\n";
  for (const Result& r : report.results) {
    appendField(doc, r.Path, terminal);
    doc += ',' + std::to_string(r.Size) + ',';
    if (Error err = text::appendRfc3339(doc, r.ModTime))
      return Error("csv: cannot encode modification " + err.message(), err);
    doc += r.IsDir ? ",true\n" : ",false\n";
  }
  return out.write(doc);
}

}  // namespace sizemole
