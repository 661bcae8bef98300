// --identify: the one-line JSON self-description for launchers.
#include "cli/identify.h"

#include <algorithm>

#include "product.h"
#include "text/base64.h"
#include "text/json.h"

namespace sizemole {

namespace {
// Builds a one-line JSON object from the product constants and an icon that is compiled in as
// bytes, then hands it to the sink in one piece, so the sink's single result is also the caller's.
const unsigned char kIcon[] = {
#include "cli/icon_png.inc"
};
constexpr const char* kDescription = "Find the biggest files or directories (CLI + GUI)";
}  // namespace

std::string_view iconPng() { return {reinterpret_cast<const char*>(kIcon), sizeof kIcon}; }

bool isIdentify(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--identify") != args.end();
}

Error identify(Sink& out) {
  std::string icon = text::base64(iconPng());
  std::string line = "{";
  auto member = [&](const char* key, std::string_view value) {
    // At size 1 the line holds only the opening brace, so the first member gets no comma and later
    // ones do.
    if (line.size() > 1) line += ',';
    text::appendJsonString(line, key);
    line += ':';
    text::appendJsonString(line, value);
  };
  member("name", kProductName);
  member("version", kVersion);
  member("description", kDescription);
  if (!icon.empty()) member("icon", icon);
  line += "}\n";
  return out.write(line);
}

}  // namespace sizemole
