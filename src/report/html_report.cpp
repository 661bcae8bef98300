// The self-contained HTML report of the command line, with file: links.
#include <algorithm>
#include <string>

#include "platform/path.h"
#include "product.h"
#include "report/writers.h"
#include "text/format.h"
#include "text/quote.h"
#include "text/unicode.h"

namespace sizemole {

namespace {

constexpr std::string_view kHeadStart =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

constexpr std::string_view kStyle =
    "<style>\n"
    "body { font-family: Consolas, \"Cascadia Mono\", monospace; margin: 1.5rem;\n"
    "       background: #f6f6f6; color: #1a1a1a; }\n"
    "h1 { font-size: 1.2rem; }\n"
    "p.meta { color: #555; font-size: .85rem; }\n"
    "table { border-collapse: collapse; width: 100%; background: #fff;\n"
    "        border: 1px solid #ccc; }\n"
    "td { padding: .3rem .6rem; border-bottom: 1px solid #e5e5e5;\n"
    "     font-size: .9rem; }\n"
    "td.size { text-align: right; white-space: nowrap; font-weight: 600;\n"
    "          width: 8em; }\n"
    "td.path { overflow-wrap: anywhere; }\n"
    "td.path a { color: inherit; text-decoration: none; }\n"
    "td.path a:hover { text-decoration: underline; color: #0463ca; }\n"
    "tr:hover td { background: #eef4fc; }\n"
    "p.footer { color: #555; font-size: .8rem; margin-top: 1rem; }\n";

// The count and share columns of the totals by extension.
constexpr std::string_view kExtensionStyle =
    "td.count, td.share { text-align: right; white-space: nowrap; color: #555;\n"
    "                     width: 7em; }\n";

constexpr std::string_view kHeadEnd =
    "</style>\n"
    "</head>\n"
    "<body>\n";

// Whether `s` holds a character of right-to-left text.
bool rightToLeft(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decodeUtf8(s, i);
    if (d.valid && text::isRightToLeft(d.cp)) return true;
    i += size_t(d.width);
  }
  return false;
}

// Whether `path` shows as it is: printable UTF-8 without right-to-left
// text, and no backslash but the separator (what a terminal leaves alone).
bool plainPath(std::string_view path, char separator) {
  for (size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '\\' && separator != '\\') return false;
      ++i;
      continue;
    }
    const text::Decoded d = text::decodeUtf8(path, i);
    if (!d.valid || !text::isPrint(d.cp) || text::isRightToLeft(d.cp)) return false;
    i += size_t(d.width);
  }
  return true;
}

// U+FFFD, in place of the control characters that HTML text must not hold.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes that stay as they are in a file: URL path.
bool urlSafe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((s[i] | 0x20) != (prefix[i] | 0x20)) return false;
  return true;
}

// A Windows device path names the same file as its plain form, which is
// the one a browser can open: \\?\C:\x and \\.\C:\x are C:\x, and
// \\?\UNC\server\share\x is the share, returned as server\share\x with
// `share` set. Any other path comes back as it is.
std::string_view plainWindowsPath(std::string_view path, bool& share) {
  share = false;
  if (!startsWithNoCase(path, "\\\\?\\") && !startsWithNoCase(path, "\\\\.\\")) return path;
  const std::string_view rest = path.substr(4);
  if (startsWithNoCase(rest, "UNC\\") && rest.size() > 4) {
    share = true;
    return rest.substr(4);
  }
  const bool drive = rest.size() >= 2 && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') &&
                     rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\');
  return drive ? rest : path;
}

}  // namespace

std::string fileURL(std::string_view path, char separator) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(8 + path.size() * 3);
  bool share = false;
  if (separator == '\\') path = plainWindowsPath(path, share);
  // A share's server is the URL's host: file://server/share/x.
  if (!share && (path.empty() || (path[0] != '/' && path[0] != separator))) out += '/';
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch == separator ? '/' : ch);
    if (urlSafe(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\n') || b == 0x7F) {
      out += kReplacement;
      continue;
    }
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) {
      out += kReplacement;
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string htmlPath(std::string_view path, char separator) {
  // Most paths need nothing but HTML's escapes; they cost one look at each
  // byte more.
  if (plainPath(path, separator)) return htmlEscape(path);
  std::string shown;
  text::appendForTerminal(shown, path, separator);
  const bool escaped = shown != path;
  // The escapes act on each character alone, so the elements can be
  // escaped one by one; a separator is then escaped like any backslash.
  const std::string shownSeparator =
      !escaped || separator != '\\' ? std::string(1, separator) : std::string("\\\\");
  std::string out, element;
  for (size_t start = 0;;) {
    const size_t end = std::min(path.find(separator, start), path.size());
    const std::string_view raw = path.substr(start, end - start);
    element.clear();
    if (escaped) {
      element = text::quote(raw);
      element = element.substr(1, element.size() - 2);
    } else {
      element = raw;
    }
    if (rightToLeft(element)) {
      out += "<bdi>" + htmlEscape(element) + "</bdi>";
    } else {
      out += htmlEscape(element);
    }
    if (end == path.size()) return out;
    out += shownSeparator;
    start = end + 1;
  }
}

Error writeHTML(Sink& out, const ScanReport& report) {
  std::string roots;
  for (size_t i = 0; i < report.roots.size(); ++i) {
    if (i > 0) roots += ", ";
    roots += report.roots[i];
  }
  std::string block(kHeadStart);
  block += report.byExtension ? "<title>sizemole - biggest file types"
                              : "<title>sizemole - biggest files";
  block += report.allocated ? ", size on disk</title>\n" : "</title>\n";
  block += kStyle;
  if (report.byExtension) block += kExtensionStyle;
  block += kHeadEnd;
  block += "<h1>" + htmlEscape(kProgramLine);
  block += report.allocated ? " - size on disk</h1>\n" : "</h1>\n";
  block += "<p class=\"meta\">Scanned: " + htmlEscape(roots) + "</p>\n";
  block += "<table>\n";
  if (Error err = out.write(block)) return err;

  std::string row;
  if (report.byExtension) {
    for (const ExtTotal& r : report.extensions) {
      row = "<tr><td class=\"size\">";
      row += text::humanSize(r.Size);
      row += "</td><td class=\"path\">";
      row += htmlPath(extensionLabel(r), kPathSeparator);
      row += "</td><td class=\"count\">";
      row += text::formatCount(r.Files);
      row += r.Files == 1 ? " file" : " files";
      row += "</td><td class=\"share\">";
      row += formatPercent(shareOf(r.Size, report.stats.Bytes));
      row += "</td></tr>\n";
      if (Error err = out.write(row)) return err;
    }
  } else {
    for (const Result& r : report.results) {
      row = "<tr><td class=\"size\">";
      row += text::humanSize(r.Size);
      row += "</td><td class=\"path\"><a href=\"";
      row += htmlEscape(fileURL(r.Path, kPathSeparator));
      row += "\">";
      row += htmlPath(r.Path, kPathSeparator);
      row += "</a></td></tr>\n";
      if (Error err = out.write(row)) return err;
    }
  }

  const Stats& s = report.stats;
  const std::string files =
      text::formatCount(s.Files) + " " + text::plural(s.Files, "file", "files");
  const std::string dirs = text::formatCount(s.Dirs) + " " + text::plural(s.Dirs, "dir", "dirs");
  block = "</table>\n<p class=\"footer\">" + htmlEscape(files) + ", " + htmlEscape(dirs) + ", ";
  if (report.filtered) block += text::formatCount(report.matched) + " matched, ";
  block += htmlEscape(text::formatDuration(report.elapsed)) + ", " +
           std::to_string(report.workers) + " workers</p>\n</body>\n</html>\n";
  return out.write(block);
}

}  // namespace sizemole
