// libFuzzer target for the option parser: NUL bytes split the input into arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/options.h"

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
    check(!(out.jsonOut && out.htmlOut), "not both -json and -html");
  } else {
    check(out.root.empty(), "-version leaves the root empty");
  }

  // The same arguments always give the same answer.
  Options again;
  Error err2 = parseOptions(args, again);
  check(err2.message() == err.message(), "same message on a second parse");
  check(err2.is(helpRequested()) == err.is(helpRequested()), "same help request");
  if (!err) check(again == out, "same record on a second parse");

  for (const std::string& piece : splitComma(input)) {
    check(!piece.empty(), "splitComma gives no empty piece");
    check(piece.find(',') == std::string::npos, "splitComma pieces hold no comma");
  }
  return 0;
}
