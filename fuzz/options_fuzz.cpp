// libFuzzer target for the option parser: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/options.h"
#include "text/size_parse.h"
#include "text/time_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sizemole;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    size_t start = 0;
    for (;;) {
      size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  Options out;
  out.root = "\x01untouched";
  const Options before = out;
  Error err = parseOptions(args, out);
  if (err) {
    check(!err.message().empty(), "an error has a message");
    check(out == before, "a failed parse leaves the record unchanged");
  } else if (!out.showVersion) {
    check(out.top >= 1, "top >= 1");
    check(out.workers >= 1, "workers >= 1");
    check(int(out.jsonOut) + int(out.htmlOut) + int(out.csvOut) <= 1, "one output format");
    check(!(out.dirSizes && out.byExtension), "not both -dirs and -by-ext");
    check(!out.minSize || *out.minSize >= 0, "a minimum size is not negative");
    for (const std::string& ext : out.extensions)
      check(!ext.empty() && ext.find(',') == std::string::npos, "extensions are single pieces");
  } else {
    check(out.root.empty(), "-version leaves the root empty");
  }

  // The same arguments always give the same answer.
  Options again;
  Error err2 = parseOptions(args, again);
  check(err2.message() == err.message(), "same message on a second parse");
  check(err2.is(helpRequested()) == err.is(helpRequested()), "same help request");
  if (!err) check(again == out, "same record on a second parse");

  // The value parsers on their own, on each argument.
  for (const std::string& arg : args) {
    int64_t size = -7;
    if (Error e = text::parseSize(arg, size)) {
      check(!e.message().empty() && size == -7, "a refused size has a message and stores nothing");
    } else {
      check(size >= 0, "a size is not negative");
      int64_t again = -1;
      check(!text::parseSize(std::to_string(size), again) && again == size,
            "a size reads back from its decimal form");
    }
    text::When when;
    when.ageSeconds = -7;
    const text::When untouched = when;
    if (Error e = text::parseWhen(arg, when)) {
      check(!e.message().empty() && when == untouched,
            "a refused moment has a message and stores nothing");
    } else if (when.isAge) {
      check(when.ageSeconds >= 0, "an age is not negative");
      check(when.at(FileTime::fromUnix(0, 5)).nsec == 5, "an age keeps the start's nanoseconds");
    } else {
      check(when.time.set && when.time.nsec >= 0 && when.time.nsec < 1'000'000'000,
            "a fixed moment is a valid time");
    }
    std::vector<std::string> exts = {"kept"};
    if (parseExtensionList(arg, exts))
      check(exts.size() == 1 && exts[0] == "kept", "refused list stores nothing");
  }

  for (const std::string& piece : splitComma(input)) {
    check(!piece.empty(), "splitComma gives no empty piece");
    check(piece.find(',') == std::string::npos, "splitComma pieces hold no comma");
  }
  return 0;
}
