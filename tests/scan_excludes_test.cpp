// Tests of exclude patterns: compiling, validating and matching names.
#include <gtest/gtest.h>

#include "scan/excludes.h"

namespace sizemole {
namespace {

TEST(CompileExcludes, TrimsLowerCasesAndDropsBlanks) {
  std::vector<std::string> out;
  // Blank includes Unicode spaces such as U+3000, and lower-casing reaches beyond ASCII. Order is
  // kept and so are duplicates: .git stays in the list twice.
  ASSERT_FALSE(compileExcludes({" Node_Modules ", "", "\t\u3000", ".GIT", "ÄRGER", ".git"}, out));
  EXPECT_EQ(out, (std::vector<std::string>{"node_modules", ".git", "ärger", ".git"}));
}

TEST(CompileExcludes, NamesTheFirstMalformedPatternQuoted) {
  // The old content must be gone after a failure, and so must "ok", which was valid and came
  // before the bad pattern.
  std::vector<std::string> out{"stale"};
  Error err = compileExcludes({"ok", " [ ", "[]"}, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "invalid exclude pattern \"[\": syntax error in pattern");
  EXPECT_TRUE(out.empty());
  // The message quotes the pattern as trimmed and lower-cased, with the tab escaped.
  err = compileExcludes({"A\tB["}, out);
  EXPECT_EQ(err.message(), "invalid exclude pattern \"a\\tb[\": syntax error in pattern");
}

TEST(Pattern, Validity) {
  // A class needs at least one member, and inside it a bare - or ] cannot stand for itself.
  for (const char* bad :
       {"[", "[]", "[^]", "[-a]", "[a-]", "[a-]]", "x[a", "[^", "[a-b-c]", "[]a]"})
    EXPECT_FALSE(validPattern(bad)) << bad;
  // Outside a class ], ^ and - are ordinary characters, and so are *, ? and [ inside one.
  // Backslash escapes nothing: in [*?[\] the last ] closes the class.
  for (const char* good : {"", "a", "*", "?", "]", "^", "-", "[a]", "[^a]", "[a-z]", "[*?[\\]",
                           "c:\\temp", "[a]]", "a]b"})
    EXPECT_TRUE(validPattern(good)) << good;
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

// The pattern must cover the whole name. A ? takes one character, not one byte, and an invalid
// byte counts as a character.
TEST(Pattern, Matching) {
  const MatchCase cases[] = {
      {"node_modules", "node_modules", true},
      {"node_modules", "node_modules2", false},
      {"*.tmp", "cache.tmp", true},
      {"*.tmp", "a.tmp.old", false},
      {"build?", "build1", true},
      {"build?", "builds", true},
      {"build?", "build", false},
      {"build?", "build10", false},
      {"[0-9]*", "2024", true},
      {"[0-9]*", "x2024", false},
      {"[^a-z]*", "_x", true},
      {"[^a-z]*", "abc", false},
      {"$recycle.bin", "$recycle.bin", true},
      {"?", "ä", true},  // one character, two bytes
      {"??", "ä", false},
      {"[ä-ö]", "ö", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a*a*a", "aaaa", true},
      {"]^-", "]^-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"*", "a/b", false},  // never across the separator
      {"a?b", "a/b", false},
      {"x\xff", "x\xff", true},  // bytes that are not UTF-8 match themselves
      {"x?", "x\xff", true},
      {"[", "[", false},  // malformed matches nothing
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(matchPattern(c.pattern, c.name, '/'), c.match) << c.pattern << " vs " << c.name;
}

TEST(Excluded, IgnoresCaseOfTheName) {
  std::vector<std::string> patterns;
  ASSERT_FALSE(compileExcludes({"node_modules", "*.TMP"}, patterns));
  // Shared by all the calls, so leftovers of one name must not affect the next.
  std::string scratch;
  for (const char* name : {"node_modules", "Node_Modules", "NODE_MODULES", "Cache.TMP", "x.tmp"})
    EXPECT_TRUE(excluded(name, patterns, '/', scratch)) << name;
  for (const char* name : {"node_module", "a.tmp.old", ""})
    EXPECT_FALSE(excluded(name, patterns, '/', scratch)) << name;
  EXPECT_FALSE(excluded("anything", {}, '/', scratch));
}

}  // namespace
}  // namespace sizemole
