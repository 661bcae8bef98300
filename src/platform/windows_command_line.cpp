// Windows command lines: quoting arguments and splitting a command line.
#include "platform/windows_command_line.h"

namespace sizemole::win {

// Joins an argument list into one Windows command line and splits such a line again. commandLine
// passes each argument through quoteArgument, which adds quotes and backslashes only where the
// splitting needs them. parseCommandLine undoes this with one index that only moves forward, but
// it first skips the program path, so the first joined argument does not come back.
std::string quoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count literally unless a double quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string commandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    // Only the first argument finds the line empty, since even an empty one adds two quotes.
    if (!line.empty()) line.push_back(' ');
    line += quoteArgument(arg);
  }
  return line;
}

std::vector<std::string> parseCommandLine(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  // The program path: no escapes.
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !blank(line[i])) ++i;

  std::vector<std::string> args;
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote; after two, the
          // quote is left for the next round to toggle the group.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    // Reached for "" too, which gives an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace sizemole::win
