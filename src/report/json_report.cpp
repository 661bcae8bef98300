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

}  // namespace

Error writeJSON(Sink& out, const ScanReport& report) {
  std::string doc;
  doc.reserve(256 + report.results.size() * 160);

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

  doc += "  \"files\": ";
  if (report.results.empty()) {
    doc += "[],\n";
  } else {
    doc += "[\n";
    for (size_t i = 0; i < report.results.size(); ++i) {
      const Result& r = report.results[i];
      doc += "    {\n      \"path\": ";
      text::appendJsonString(doc, r.Path);
      doc += ",\n      \"size\": ";
      appendInt(doc, r.Size);
      doc += ",\n      \"mod_time\": \"";
      if (Error err = text::appendRfc3339(doc, r.ModTime))
        return Error("json: " + text::quote(r.Path) + ": cannot encode modification " + err.message(),
                     err);
      doc += r.IsDir ? "\",\n      \"is_dir\": true\n    }" : "\"\n    }";
      doc += i + 1 < report.results.size() ? ",\n" : "\n";
    }
    doc += "  ],\n";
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
  doc += "\n  },\n  \"elapsed_seconds\": ";
  doc += text::formatJsonNumber(elapsedSeconds(report.elapsed));
  doc += "\n}\n";
  return out.write(doc);
}

}  // namespace sizemole
