// Tests of writing a whole file: new, replaced, and failures that leave
// nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "support/tree.h"

namespace sizemole {
namespace {

using testing::TempTree;

// A UTF-8 path as the standard library takes it.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in a directory, in UTF-8.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(dir))) {
    const std::u8string name = e.path().filename().u8string();
    out.emplace_back(name.begin(), name.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileReplacing, NewAndReplacedFilesHoldExactlyTheBytes) {
  TempTree tree;
  const std::string data("a,b\n\0\xff\r\n\xc3\xa9", 11);
  const std::string path = tree.path("out \xc3\xa9.csv");
  ASSERT_FALSE(writeFileReplacing(path, data));
  EXPECT_EQ(readFile(path), data);

  // Replaced by something shorter: nothing of the old is left.
  ASSERT_FALSE(writeFileReplacing(path, "x"));
  EXPECT_EQ(readFile(path), "x");
  ASSERT_FALSE(writeFileReplacing(path, ""));
  EXPECT_EQ(readFile(path), "");
  // No temporary file stays behind.
  EXPECT_EQ(names(tree.root()), std::vector<std::string>{"out \xc3\xa9.csv"});
}

TEST(WriteFileReplacing, FailuresSayWhyAndLeaveNothingBehind) {
  TempTree tree;
  tree.file("keep/old.csv", 0);
  ASSERT_FALSE(writeFileReplacing(tree.path("keep/old.csv"), "old"));

  const std::string missing = tree.path("nowhere/out.csv");
  Error err = writeFileReplacing(missing, "data");
  EXPECT_EQ(err.message().rfind("cannot write " + missing + ": ", 0), 0u) << err.message();
  EXPECT_FALSE(std::filesystem::exists(fsPath(tree.path("nowhere"))));

  // A folder is not a file to replace.
  err = writeFileReplacing(tree.path("keep"), "data");
  EXPECT_EQ(err.message().rfind("cannot write " + tree.path("keep") + ": ", 0), 0u)
      << err.message();
  EXPECT_EQ(readFile(tree.path("keep/old.csv")), "old");
  EXPECT_EQ(names(tree.path("keep")), std::vector<std::string>{"old.csv"});
  EXPECT_TRUE(writeFileReplacing("", "data"));
}

}  // namespace
}  // namespace sizemole
