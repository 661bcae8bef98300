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
#include "text/base64.h"

namespace sizemole::desktop {
namespace {

using namespace std::chrono_literals;

// Each decode returns an error that tests false on success, so ASSERT_FALSE stops the test before
// the members of a failed request are looked at.
TEST(DecodeSearchRequest, KeysTypesAndDefaults) {
  SearchRequest r;
  // The adjacent raw literals join into one JSON object before the decoder sees them. Each value
  // differs from its member's zero value, apart from older, so a key that went unread would show
  // up below.
  ASSERT_FALSE(decodeSearchRequest(
      R"({"root":"/x","top":20,"dirSizes":true,"workers":3,"skipHidden":true,"follow":true,)"
      R"("exclude":"a,b","id":"s9","minSize":"1M","ext":".ISO","newer":"30d","older":"",)"
      R"("allocated":true,"xdev":true,"byExt":true,"extensions":true})",
      r));
  EXPECT_EQ(r.Root, "/x");
  EXPECT_EQ(r.Top, 20);
  EXPECT_TRUE(r.DirSizes);
  EXPECT_EQ(r.Workers, 3);
  EXPECT_TRUE(r.SkipHidden);
  EXPECT_TRUE(r.Follow);
  EXPECT_EQ(r.Exclude, "a,b");
  EXPECT_EQ(r.ID, "s9");
  // The reporting texts as they came, for the command line's parser; an
  // empty one is given, not missing.
  EXPECT_EQ(r.MinSize, "1M");
  EXPECT_EQ(r.Ext, ".ISO");
  EXPECT_EQ(r.Newer, "30d");
  EXPECT_EQ(r.Older, "");
  EXPECT_TRUE(r.Allocated);
  EXPECT_TRUE(r.Xdev);
  EXPECT_TRUE(r.ByExt);
  EXPECT_TRUE(r.Extensions);

  // Missing keys and nulls leave the zero value.
  for (const char* json :
       {"{}", "null", R"({"root":null,"top":null,"follow":null,"minSize":null,"byExt":null})"}) {
    // The same r is used again on purpose: it still holds the full request from above, so the zero
    // values below show that decoding resets the whole target and does not merge into it.
    ASSERT_FALSE(decodeSearchRequest(json, r)) << json;
    EXPECT_EQ(r.Root, "");
    EXPECT_EQ(r.Top, 0);
    EXPECT_FALSE(r.Follow);
    // MinSize tests false only when it was not given, which is how a missing or null text stays
    // distinct from the empty one that Older held above.
    EXPECT_FALSE(r.MinSize);
    EXPECT_FALSE(r.filtered());
    EXPECT_FALSE(r.ByExt);
  }
  // A number counts as whole by its value, not its spelling, so 15.0 is taken as 15. The decoder
  // also lets a negative count through unchanged; it checks type and range of the integer, not its
  // sense.
  ASSERT_FALSE(decodeSearchRequest(R"({"top":15.0,"workers":-2})", r));
  EXPECT_EQ(r.Top, 15);
  EXPECT_EQ(r.Workers, -2);
  // The lowest 64-bit integer must survive exactly. Its positive twin, 9223372036854775808, is one
  // above the highest and is listed as out of range below.
  ASSERT_FALSE(decodeSearchRequest(R"({"top":-9223372036854775808})", r));
  EXPECT_EQ(r.Top, INT64_MIN);

  struct Bad {
    const char* json;
    const char* message;
  };
  // Each message quotes the member at fault as the caller spelt it. Member names are matched by
  // case, so "Ext" beside a valid "ext" is unknown, not a duplicate.
  const Bad bad[] = {
      {R"({"root":5})", "\"root\" must be a string"},
      {R"({"top":"15"})", "\"top\" must be a number"},
      {R"({"top":1.5})", "\"top\" must be a whole number"},
      {R"({"top":9223372036854775808})", "\"top\" is out of range"},
      {R"({"workers":1e300})", "\"workers\" must be a whole number"},
      {R"({"dirSizes":1})", "\"dirSizes\" must be true or false"},
      {R"({"exclude":["a"]})", "\"exclude\" must be a string"},
      {R"({"minSize":100})", "\"minSize\" must be a string"},
      {R"({"allocated":"yes"})", "\"allocated\" must be true or false"},
      // A misspelt member never widens a search by going unread.
      {R"({"root":"/","minsize":"1G"})", "unknown member \"minsize\" in the search request"},
      {R"({"root":"/","ext":"iso","Ext":"iso"})", "unknown member \"Ext\" in the search request"},
      {R"({"":1})", "unknown member \"\" in the search request"},
      {R"(["/"])", "the search request must be an object"},
      {R"({"root":)", "the search request is not JSON"},
  };
  for (const Bad& b : bad) {
    // Seeding Root shows that a failed decode clears the target as well. That matters where a good
    // "root" comes before the bad member: the caller must not be left with half a request.
    r.Root = "left over";
    EXPECT_EQ(decodeSearchRequest(b.json, r).message(), b.message) << b.json;
    EXPECT_EQ(r.Root, "") << b.json;
  }
}

// Members are destroyed in reverse order: the method table first, then the fixture's hold on the
// service, then the file system the service was made with. Keep the declarations in this order.
class MethodsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test, so every test has its own service and
  // numbering of searches starts again at "s0".
  void SetUp() override {
    fs.addDir("/r");
    fs.addFile("/r/a", 10);
    service = NewSearchService(fs);
    methods = newServiceMethods(service);
  }
  // The call's result, or "error: " and its message.
  std::string call(std::string_view method, std::string_view args) {
    // The seed text is there to be overwritten: a failed call must leave the result empty, so a
    // caller who overlooks the error cannot take an old value for an answer.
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
  // Without a dialog, PickRoot fails and Platform reports both folderPicker and saveDialog as
  // false. The setting is made through a free function and not through the fixture, so each test
  // that relies on it sets it itself.
  setShellDialog(nullptr);
  EXPECT_EQ(call("About", "[]"), R"({"name":"sizemole","version":"1.1.0","copyright":")" +
                                     service->About().Copyright + R"(","url":")" +
                                     service->About().URL + R"("})");
  EXPECT_EQ(call("Version", "[]"), "\"" + service->Version() + "\"");
  // Blanks around and inside the empty argument array are accepted. In the raw literal both
  // backslashes are part of the text, being the JSON escape of the single one in C:\.
  EXPECT_EQ(call("DefaultRoot", " [ ] "), defaultRoots().front() == "/" ? R"("/")" : R"("C:\\")");
  EXPECT_EQ(call("DefaultWorkers", "[]"), std::to_string(service->DefaultWorkers()));
  // An unknown id is a plain "false" to IsRunning but an error to Cancel.
  EXPECT_EQ(call("IsRunning", R"(["s0"])"), "false");
  EXPECT_EQ(call("Cancel", R"(["s0"])"), "error: no such search");
  EXPECT_EQ(call("PickRoot", R"([""])"), "error: folder picker unavailable");
  // This request decodes well and is turned down by the search itself, so the message lacks the
  // "Start: " prefix that decoding errors carry.
  EXPECT_EQ(call("Start", R"([{"root":""}])"), "error: search root must not be empty");
  // This is an ordinary literal, so "\\\\" is two characters, again the JSON escape of one
  // backslash.
  const std::string separator = kPathSeparator == '/' ? "/" : "\\\\";
  const std::string fileManager = hasDesktopSession() ? "true" : "false";
  const std::string trash = kPathSeparator == '/' ? "Trash" : "Recycle Bin";
  EXPECT_EQ(call("Platform", "[]"),
            R"({"separator":")" + separator + R"(","fileManager":)" + fileManager +
                R"(,"folderPicker":false,"saveDialog":false,"trash":")" + trash + R"("})");

  // A caller's id comes back as the search's id and uses up no number: the next search, started
  // without one, is still "s0".
  EXPECT_EQ(call("Start", R"([{"root":"/r","id":"mine"}])"), R"("mine")");
  EXPECT_EQ(call("Start", R"([{"root":"/r"}])"), R"("s0")");
  // Start returns while the search may still run, so wait before the fixture is torn down. The
  // limit is 3000 waits of 10 ms, about 30 seconds for each id; running out of it does not itself
  // fail the test.
  for (const char* id : {"mine", "s0"})
    for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
}

TEST_F(MethodsTest, MalformedCallsAreRefused) {
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  // The rows follow the order of the checks: method name, then a JSON array, then the argument
  // count, then the types. Thus ["s0",null,3] is refused for its count before its null is
  // considered, and "[[]]" passes as one argument but fails as a request.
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
      {"CheckFilter", R"(["ext"])", "error: CheckFilter takes 2 arguments, not 1"},
      {"CheckFilter", R"(["ext",5])", "error: the value of CheckFilter must be a string"},
      {"Export", R"([1,"csv"])", "error: the search id of Export must be a string"},
      {"Export", R"(["s0",null,3])", "error: Export takes 2 arguments, not 3"},
      {"Extensions", "[]", "error: Extensions takes 1 argument, not 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.args), c.want) << c.method << c.args;
  // "s0" is the id the first unnamed search would get, so this shows that none of the refused
  // Start calls left a search running.
  EXPECT_FALSE(service->IsRunning("s0"));
}

TEST_F(MethodsTest, ReportingMethods) {
  setShellDialog(nullptr);
  // A valid filter has nothing to report, and the call's result is then the JSON text null, not an
  // empty string.
  EXPECT_EQ(call("CheckFilter", R"(["minSize","100M"])"), "null");
  EXPECT_EQ(call("CheckFilter", R"(["ext",","])"),
            "error: invalid value \",\" for flag -ext: no extension in the list");
  EXPECT_EQ(call("CheckFilter", R"(["size","1"])"), "error: no filter named \"size\"");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that leaves the rest of the message open. It also shows the member minSize being reported
  // under its flag name, -min-size.
  EXPECT_EQ(call("Start", R"([{"root":"/r","minSize":"big"}])")
                .rfind("error: invalid value \"big\" for flag -min-size: ", 0),
            0u);
  // The Start above was refused, so no search "s0" ever ran.
  EXPECT_EQ(call("Export", R"(["s0","csv"])"), "error: no results of search \"s0\" are kept");

  // With the 10 bytes of /r/a the tree now holds 14 bytes, so the txt files have a share of 4/14 =
  // 0.2857142857142857. The share is of everything scanned, not of what the ext filter lets
  // through.
  fs.addFile("/r/b.txt", 4);
  EXPECT_EQ(call("Start", R"([{"root":"/r","id":"m","ext":"txt","byExt":true}])"), R"("m")");
  for (int i = 0; i < 3000 && service->IsRunning("m"); ++i) std::this_thread::sleep_for(10ms);
  // The search is over by now; its results are still kept under its id for Extensions and Export.
  EXPECT_EQ(call("Extensions", R"(["m"])"),
            R"([{"ext":"txt","label":"txt","files":1,"bytes":4,"share":0.2857142857142857}])");
  // The document in Base64, with its name and type.
  const std::string csv = call("Export", R"(["m","csv"])");
  // The columns put size before files, hence 4,1, while the JSON above gives files before bytes.
  const std::string want = text::base64("ext,size,files,share\ntxt,4,1,0.2857142857142857\n");
  // The data is matched up to its closing quote, so nothing may follow the expected document. Only
  // the start of the file name is checked, below, and its remainder is left open.
  EXPECT_NE(csv.find(R"(,"mediaType":"text/csv; charset=utf-8","data":")" + want + "\"}"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.rfind(R"({"fileName":"sizemole-)", 0), 0u) << csv;
  EXPECT_EQ(call("Export", R"(["m","xml"])"),
            "error: no export format \"xml\" (csv, json or html)");
  // The search and the format are both good here, so the missing dialog is the one thing left to
  // refuse.
  EXPECT_EQ(call("SaveExport", R"(["m","csv"])"), "error: save dialog unavailable");
}

}  // namespace
}  // namespace sizemole::desktop
