// The JSON document of the command line: roots, results, counters, elapsed time.
#include <string>

#include "report/writers.h"
#include "text/json.h"
#include "text/quote.h"
#include "text/time_format.h"

namespace sizemole {

namespace {

void appendInt(std::string& out, int64_t v) { out += std::to_string(v); }

// Seconds as a double, whole seconds and the remainder converted apart so
// that long scans keep their nanoseconds as far as a double can.
double elapsedSeconds(int64_t nanos) {
  return double(nanos / 1'000'000'000) + double(nanos % 1'000'000'000) / 1e9;
}

// The "files" member: one object per result. Fails on a time that RFC 3339
// cannot express.
Error appendFiles(std::string& doc, const std::vector<Result>& results) {
  doc += "  \"files\": ";
  if (results.empty()) {
    doc += "[],\n";
    return {};
  }
  doc += "[\n";
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    doc += "    {\n      \"path\": ";
    text::appendJsonString(doc, r.Path);
    doc += ",\n      \"size\": ";
    appendInt(doc, r.Size);
    doc += ",\n      \"mod_time\": \"";
    if (Error err = text::appendRfc3339(doc, r.ModTime))
      return Error("json: " + text::quote(r.Path) + ": cannot encode modification " + err.message(),
                   err);
    doc += r.IsDir ? "\",\n      \"is_dir\": true\n    }" : "\"\n    }";
    doc += i + 1 < results.size() ? ",\n" : "\n";
  }
  doc += "  ],\n";
  return {};
}

// The "extensions" member: one object per row of the totals by extension.
void appendExtensions(std::string& doc, const ScanReport& report) {
  doc += "  \"extensions\": ";
  if (report.extensions.empty()) {
    doc += "[],\n";
    return;
  }
  doc += "[\n";
  for (size_t i = 0; i < report.extensions.size(); ++i) {
    const ExtTotal& row = report.extensions[i];
    doc += "    {\n      \"ext\": ";
    text::appendJsonString(doc, extensionLabel(row));
    doc += ",\n      \"size\": ";
    appendInt(doc, row.Size);
    doc += ",\n      \"files\": ";
    appendInt(doc, row.Files);
    doc += ",\n      \"share\": ";
    doc += text::formatJsonNumber(shareOf(row.Size, report.stats.Bytes));
    doc += "\n    }";
    doc += i + 1 < report.extensions.size() ? ",\n" : "\n";
  }
  doc += "  ],\n";
}

}  // namespace

Error writeJSON(Sink& out, const ScanReport& report) {
  std::string doc;
  doc.reserve(256 + (report.results.size() + report.extensions.size()) * 160);

  doc += "{\n  \"scanned_roots\": ";
  if (report.roots.empty()) {
    doc += "[],\n";
  } else {
    doc += "[\n";
    for (size_t i = 0; i < report.roots.size(); ++i) {
      doc += "    ";
      text::appendJsonString(doc, report.roots[i]);
      doc += i + 1 < report.roots.size() ? ",\n" : "\n";
    }
    doc += "  ],\n";
  }

  if (report.allocated) doc += "  \"size_kind\": \"allocated\",\n";

  if (report.byExtension) {
    appendExtensions(doc, report);
  } else if (Error err = appendFiles(doc, report.results)) {
    return err;
  }

  const Stats& s = report.stats;
  doc += "  \"stats\": {\n    \"dirs\": ";
  appendInt(doc, s.Dirs);
  doc += ",\n    \"files\": ";
  appendInt(doc, s.Files);
  doc += ",\n    \"bytes\": ";
  appendInt(doc, s.Bytes);
  doc += ",\n    \"errors\": ";
  appendInt(doc, s.Errors);
  doc += ",\n    \"skipped\": ";
  appendInt(doc, s.Skipped);
  if (report.filtered) {
    doc += ",\n    \"matched\": ";
    appendInt(doc, report.matched);
  }
  doc += "\n  },\n  \"elapsed_seconds\": ";
  doc += text::formatJsonNumber(elapsedSeconds(report.elapsed));
  doc += "\n}\n";
  return out.write(doc);
}

}  // namespace sizemole
