// Tests of the method table: arguments decoded by name and type, results
// encoded as JSON, and every malformed call refused before the service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/appref.h"
#include "desktop/methods.h"
#include "platform/launch.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/fake_fs.h"

namespace sizemole::desktop {
namespace {

using namespace std::chrono_literals;

TEST(DecodeSearchRequest, KeysTypesAndDefaults) {
  SearchRequest r;
  ASSERT_FALSE(decodeSearchRequest(
      R"({"root":"/x","top":20,"dirSizes":true,"workers":3,"skipHidden":true,"follow":true,)"
      R"("exclude":"a,b","id":"s9","other":[1,2]})",
      r));
  EXPECT_EQ(r.Root, "/x");
  EXPECT_EQ(r.Top, 20);
  EXPECT_TRUE(r.DirSizes);
  EXPECT_EQ(r.Workers, 3);
  EXPECT_TRUE(r.SkipHidden);
  EXPECT_TRUE(r.Follow);
  EXPECT_EQ(r.Exclude, "a,b");
  EXPECT_EQ(r.ID, "s9");

  // Missing keys and nulls leave the zero value.
  for (const char* json : {"{}", "null", R"({"root":null,"top":null,"follow":null})"}) {
    ASSERT_FALSE(decodeSearchRequest(json, r)) << json;
    EXPECT_EQ(r.Root, "");
    EXPECT_EQ(r.Top, 0);
    EXPECT_FALSE(r.Follow);
  }
  ASSERT_FALSE(decodeSearchRequest(R"({"top":15.0,"workers":-2})", r));
  EXPECT_EQ(r.Top, 15);
  EXPECT_EQ(r.Workers, -2);
  ASSERT_FALSE(decodeSearchRequest(R"({"top":-9223372036854775808})", r));
  EXPECT_EQ(r.Top, INT64_MIN);

  struct Bad {
    const char* json;
    const char* message;
  };
  const Bad bad[] = {
      {R"({"root":5})", "\"root\" must be a string"},
      {R"({"top":"15"})", "\"top\" must be a number"},
      {R"({"top":1.5})", "\"top\" must be a whole number"},
      {R"({"top":9223372036854775808})", "\"top\" is out of range"},
      {R"({"workers":1e300})", "\"workers\" must be a whole number"},
      {R"({"dirSizes":1})", "\"dirSizes\" must be true or false"},
      {R"({"exclude":["a"]})", "\"exclude\" must be a string"},
      {R"(["/"])", "the search request must be an object"},
      {R"({"root":)", "the search request is not JSON"},
  };
  for (const Bad& b : bad) {
    r.Root = "left over";
    EXPECT_EQ(decodeSearchRequest(b.json, r).message(), b.message) << b.json;
    EXPECT_EQ(r.Root, "") << b.json;
  }
}

class MethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.addDir("/r");
    fs.addFile("/r/a", 10);
    service = NewSearchService(fs);
    methods = newServiceMethods(service);
  }
  // The call's result, or "error: " and its message.
  std::string call(std::string_view method, std::string_view args) {
    std::string result = "untouched";
    Error err = methods->call(method, args, result);
    if (err) {
      EXPECT_EQ(result, "") << method;
      return "error: " + err.message();
    }
    return result;
  }

  sizemole::testing::FakeFileSystem fs;
  std::shared_ptr<SearchService> service;
  std::unique_ptr<MethodTable> methods;
};

TEST_F(MethodsTest, ResultsAsJson) {
  setShellDialog(nullptr);
  EXPECT_EQ(call("About", "[]"), R"({"name":"sizemole","version":"1.1.0","copyright":")" +
                                     service->About().Copyright + R"(","url":")" +
                                     service->About().URL + R"("})");
  EXPECT_EQ(call("Version", "[]"), "\"" + service->Version() + "\"");
  EXPECT_EQ(call("DefaultRoot", " [ ] "), defaultRoots().front() == "/" ? R"("/")" : R"("C:\\")");
  EXPECT_EQ(call("DefaultWorkers", "[]"), std::to_string(service->DefaultWorkers()));
  EXPECT_EQ(call("IsRunning", R"(["s0"])"), "false");
  EXPECT_EQ(call("Cancel", R"(["s0"])"), "error: no such search");
  EXPECT_EQ(call("PickRoot", R"([""])"), "error: folder picker unavailable");
  EXPECT_EQ(call("Start", R"([{"root":""}])"), "error: search root must not be empty");
  const std::string separator = kPathSeparator == '/' ? "/" : "\\\\";
  const std::string fileManager = hasDesktopSession() ? "true" : "false";
  EXPECT_EQ(call("Platform", "[]"), R"({"separator":")" + separator + R"(","fileManager":)" +
                                        fileManager + R"(,"folderPicker":false})");

  EXPECT_EQ(call("Start", R"([{"root":"/r","id":"mine"}])"), R"("mine")");
  EXPECT_EQ(call("Start", R"([{"root":"/r"}])"), R"("s0")");
  for (const char* id : {"mine", "s0"})
    for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
}

TEST_F(MethodsTest, MalformedCallsAreRefused) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Nope", "[]", "error: no method \"Nope\""},
      {"start", "[{}]", "error: no method \"start\""},
      {"About", "{}", "error: the arguments of About are not a JSON array"},
      {"About", "", "error: the arguments of About are not a JSON array"},
      {"About", "[1]", "error: About takes 0 arguments, not 1"},
      {"Cancel", "[]", "error: Cancel takes 1 argument, not 0"},
      {"Cancel", R"(["a","b"])", "error: Cancel takes 1 argument, not 2"},
      {"Cancel", "[5]", "error: the argument of Cancel must be a string"},
      {"RevealInExplorer", "[true]", "error: the argument of RevealInExplorer must be a string"},
      {"Start", R"([{"top":"x"}])", "error: Start: \"top\" must be a number"},
      {"Start", "[[]]", "error: Start: the search request must be an object"},
      {"Start", "[", "error: the arguments of Start are not a JSON array"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.args), c.want) << c.method << c.args;
  EXPECT_FALSE(service->IsRunning("s0"));
}

}  // namespace
}  // namespace sizemole::desktop
