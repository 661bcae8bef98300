// The result documents and lines of the command line, and its summary line.
#pragma once

#include <string>
#include <string_view>

#include "report/scan_report.h"
#include "util/error.h"
#include "util/sink.h"

namespace sizemole {

// "%s %s\n" with humanSize and the path, per result; stops at the first error.
// On a terminal, a path that needs it is escaped (text::appendForTerminal).
Error writeText(Sink& out, const std::vector<Result>& results);
// The totals by extension as text, one line per row:
// "12.3 GB mkv (42 files, 61.5%)". On a terminal an extension is escaped as a
// path would be.
Error writeExtensionText(Sink& out, const ScanReport& report);
// The one-line summary on standard error; returns the error of its last write.
Error writeSummary(Sink& err, const ScanReport& report);
// The JSON document, built in memory and written in one write.
Error writeJSON(Sink& out, const ScanReport& report);
// The self-contained HTML report.
Error writeHTML(Sink& out, const ScanReport& report);
// The results as CSV (RFC 4180, with line feeds ending the lines), built in
// memory and written in one write: "path,size,mod_time,is_dir", or with
// totals by extension "ext,size,files,share". On a terminal the paths and
// extensions are escaped first (text::appendForTerminal).
Error writeCSV(Sink& out, const ScanReport& report);

// How a row of the totals by extension is named: its extension, "(none)"
// for files without one, "(other)" for the row beyond the table's cap.
std::string extensionLabel(const ExtTotal& row);
// `part` as a fraction of `whole`; 0 when `whole` is not above 0.
double shareOf(int64_t part, int64_t whole);
// A fraction as a percentage with one decimal: 0.6152 -> "61.5%".
std::string formatPercent(double fraction);

// The file: URL of a path whose separator is `separator`, percent-encoded
// byte by byte: "file:///C:/x" for C:\x, "file:///home/a%20b" for
// /home/a b. Only the separator turns into "/": where it is "/", a
// backslash is an ordinary character of a name and is encoded (%5C).
// Windows device paths link their plain form: \\?\C:\x and \\.\C:\x as
// "file:///C:/x", \\?\UNC\server\share\x as "file://server/share/x".
std::string fileURL(std::string_view path, char separator);
// Replaces & ' < > " with entities, and the control characters that HTML
// forbids (C0 but tab and line feed, DEL, C1) with U+FFFD, in one pass.
std::string htmlEscape(std::string_view s);
// A path (or a name) as the HTML report shows it: with the escapes a
// terminal shows (text::appendForTerminal), so that names which differ read
// differently; HTML-escaped; and every element between separators that
// holds right-to-left text inside <bdi>, so that it cannot reorder the
// separators and names around it. A path that needs none of this is the
// same as htmlEscape gives.
std::string htmlPath(std::string_view path, char separator);

}  // namespace sizemole
