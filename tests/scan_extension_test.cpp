// Tests of file extensions: the definition, the -ext match and the totals table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/extension.h"
#include "support/walk_support.h"

namespace sizemole {

namespace {

TEST(ExtensionOf, LastDotUnlessLeadingOrFinal) {
  const struct {
    std::string name, ext;
  } cases[] = {
      {"movie.mkv", "mkv"},
      {"Movie.MKV", "MKV"},
      {"a.tar.gz", "gz"},
      {"README", ""},
      {".bashrc", ""},
      {"..x", ""},
      {"...", ""},
      {".", ""},
      {"notes.", ""},
      {"a..", ""},
      {".config.json", "json"},
      {"..a.b", "b"},
      {"x.日本", "日本"},
      {"a. b", " b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOf(c.name), c.ext) << c.name;
}

TEST(HasListedExtension, ComparesWithoutCaseOnWholeParts) {
  const std::vector<std::string> list = {"iso", "mkv", "tar.gz", "ärger"};
  // Stems whose lower case is shorter or longer than themselves, or that
  // are no UTF-8; an ASCII name against a listed extension that is not.
  const struct {
    std::string name;
    bool listed;
  } cases[] = {
      {"x.iso", true},        {"X.ISO", true},   {"a.b.Mkv", true},   {"x.tar.gz", true},
      {"x.TAR.GZ", true},     {"x.gz", false},   {"xtar.gz", false},  {"x.ÄRGER", true},
      {"iso", false},         {".iso", false},   {"..iso", false},    {".tar.gz", false},
      {"x.iso.part", false},  {"x.isox", false}, {"x.xiso", false},   {"x.iso.", false},
      {"x.", false},          {"", false},       {"İMAGE.ISO", true}, {"ȺB.TAR.GZ", true},
      {"\xff\xfe.Iso", true}, {"ǅ.x.gz", false}, {"x.ARGER", false},
  };
  std::string scratch;
  for (const auto& c : cases)
    EXPECT_EQ(hasListedExtension(c.name, list, scratch), c.listed) << c.name;
}

TEST(ExtensionTable, SumsByLowerCasedExtensionAndOrdersBySize) {
  ExtensionTable t;
  t.add("a.MKV", 700);
  t.add("b.mkv", 300);
  t.add("c.iso", 1000);
  t.add("README", 5);
  t.add(".bashrc", 5);
  t.add("d.txt", 10);
  // Equal sizes: more files first, then by extension.
  EXPECT_EQ(t.top(10), (std::vector<ExtTotal>{
                           {"mkv", 1000, 2}, {"iso", 1000, 1}, {"", 10, 2}, {"txt", 10, 1}}));
  EXPECT_EQ(t.top(2), (std::vector<ExtTotal>{{"mkv", 1000, 2}, {"iso", 1000, 1}}));
  EXPECT_EQ(t.top(0), (std::vector<ExtTotal>{{"mkv", 1000, 2}}));
  EXPECT_EQ(ExtensionTable().top(5), std::vector<ExtTotal>{});
}

TEST(ExtensionTable, MergesAndCapsDistinctExtensions) {
  ExtensionTable a, b;
  for (size_t i = 0; i < ExtensionTable::kMaxExtensions; ++i) a.add("f." + std::to_string(i), 1);
  a.add("g.new", 7);  // the table is full: counted under (other)
  a.add("h.0", 2);    // a known extension still gets its own row
  b.add("x.0", 3);
  b.add("y.big", 100);
  b.add("z.NEW", 1);
  a.merge(b);
  const std::vector<ExtTotal> top = a.top(3);
  EXPECT_EQ(top, (std::vector<ExtTotal>{{"", 108, 3, true}, {"0", 6, 3}, {"1", 1, 1}}));
  EXPECT_EQ(a.top(1000000).size(), ExtensionTable::kMaxExtensions + 1);

  // Sums that would overflow stay at the largest value.
  ExtensionTable big;
  big.add("a.x", INT64_MAX);
  big.add("b.x", 5);
  EXPECT_EQ(big.top(1), (std::vector<ExtTotal>{{"x", INT64_MAX, 2}}));
}

}  // namespace
}  // namespace sizemole
