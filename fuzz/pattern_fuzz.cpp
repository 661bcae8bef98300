// libFuzzer target for exclude patterns: the input is a pattern, a NUL byte and a name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "scan/excludes.h"
#include "text/unicode.h"

// Splits the input at its first NUL and puts the two halves through the matcher twice: directly,
// with validPattern and matchPattern, and then by way of compileExcludes and excluded. The direct
// pass checks rules that need no second matcher, and the compiled pass must agree with
// matchPattern on the trimmed, lower-cased text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sizemole;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  // Without a NUL the whole input is the pattern and the name is empty.
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const bool valid = validPattern(pattern);
  const bool matched = matchPattern(pattern, name, '/');
  check(valid || !matched, "a malformed pattern matches nothing");
  if (valid && pattern.find_first_of("*?[\\") == std::string_view::npos) {
    check(matched == (pattern == name), "a pattern without wildcards matches only itself");
  }
  // Classes may hold the separator; "*" and "?" may not.
  if (valid && pattern.find_first_of("/[") == std::string_view::npos &&
      name.find('/') != std::string_view::npos) {
    // For example, "*.txt" must not match "a/b.txt".
    check(!matched, "no wildcard matches the separator");
  }

  std::vector<std::string> compiled;
  Error err = compileExcludes({std::string(pattern)}, compiled);
  const std::string_view trimmed = text::trimSpace(pattern);
  if (trimmed.empty()) {
    check(!err && compiled.empty(), "a blank pattern is dropped");
  } else {
    check(bool(err) == !validPattern(trimmed), "compileExcludes fails just for malformed patterns");
    if (!err) {
      check(compiled.size() == 1, "one pattern in, one out");
      check(compiled[0] == text::toLower(trimmed), "kept trimmed and lower-cased");
      check(validPattern(compiled[0]), "a compiled pattern is well formed");
      std::string scratch;
      // The name goes in as it came, so excluded has to fold its case itself: "*.ISO" is kept as
      // "*.iso" and must treat "A.ISO" as "a.iso".
      check(excluded(name, compiled, '/', scratch) ==
                matchPattern(compiled[0], text::toLower(name), '/'),
            "excluded agrees with matchPattern");
    }
  }
  return 0;
}
