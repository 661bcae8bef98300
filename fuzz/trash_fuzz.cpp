// libFuzzer target for the arguments of the Trash method: the input is the
// JSON text of a call's arguments, sent through the method table to a
// service whose latest search ended with known results (a fake tree) and
// whose trash checks what it is asked and moves nothing.
//
// Whatever the input, only file results of that search reach the trash,
// each once a request, with what the search saw of it, never more than the
// limit; the answer has one item per path sent, in order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "check.h"
#include "desktop/methods.h"
#include "desktop/service.h"
#include "support/fake_fs.h"

namespace {

using namespace sizemole;
using nlohmann::json;

constexpr const char* kSearchId = "f";

// The results the search reported, by path.
std::map<std::string, Result>& reported() {
  static std::map<std::string, Result> results;
  return results;
}

// Checks each request against the search's results; moves every second file.
class CheckingTrash : public Trash {
 public:
  std::string placeName() const override { return "Trash"; }
  std::vector<TrashOutcome> moveToTrash(const std::vector<TrashFile>& files) override {
    ++requests;
    check(!files.empty(), "the trash is asked only for something");
    check(files.size() <= desktop::SearchService::kTrashMaxPaths, "at most the limit a request");
    std::vector<TrashOutcome> out;
    std::map<std::string, int> seen;
    for (const TrashFile& f : files) {
      auto it = reported().find(f.path);
      check(it != reported().end(), "only results of the search reach the trash");
      check(!it->second.IsDir, "only file results reach the trash");
      check(f.identity == it->second.Identity && f.modTime == it->second.ModTime,
            "each file with what the search saw of it");
      check(++seen[f.path] == 1, "each file once a request");
      out.push_back(out.size() % 2 ? TrashOutcome{TrashOutcome::Status::Changed, "changed"}
                                   : TrashOutcome{TrashOutcome::Status::Moved, ""});
    }
    return out;
  }
  int requests = 0;
};

struct World {
  testing::FakeFileSystem fs;
  CheckingTrash trash;
  std::shared_ptr<desktop::SearchService> service;
  std::unique_ptr<desktop::MethodTable> methods;

  World() {
    fs.addDir("/r");
    fs.addDir("/r/d");
    uint64_t id = 1;
    for (const char* name :
         {"/r/a", "/r/b b", "/r/new\nline", "/r/bad\xff", "/r/d/c", "/r/a\\b", "/r/%41"})
      fs.addFile(name, int64_t(100 * id), FileTime::fromUnix(int64_t(id), 0)).fileId = id++;
    service = desktop::NewSearchService(fs, trash);
    desktop::SearchRequest r;
    r.ID = kSearchId;
    r.Root = "/r";
    std::string started;
    check(!service->Start(r, started), "the search starts");
    while (!service->latestFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const Result& res : service->latestFinished()->results()) reported()[res.Path] = res;
    check(reported().size() == 7, "the search reports every file");
    methods = desktop::newServiceMethods(service);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string args(reinterpret_cast<const char*>(data), size);
  const int before = world.trash.requests;
  std::string result;
  const Error err = world.methods->call("Trash", args, result);

  // What a well-formed call sends: [id, [paths...]] (or null for none).
  const json in = json::parse(args, nullptr, false);
  const bool wellFormed = !in.is_discarded() && in.is_array() && in.size() == 2 &&
                          in[0].is_string() && (in[1].is_null() || in[1].is_array());
  bool pathsAreTexts = wellFormed;
  if (wellFormed && in[1].is_array())
    for (const json& p : in[1]) pathsAreTexts = pathsAreTexts && p.is_string();
  if (err) {
    check(!pathsAreTexts, "a well-formed call is answered");
    check(world.trash.requests == before, "a refused call reaches no trash");
    check(result.empty(), "a refused call has no result");
    return 0;
  }
  check(pathsAreTexts, "only a well-formed call is answered");
  const size_t sent = in[1].is_array() ? in[1].size() : 0;
  const json answer = json::parse(result, nullptr, false);
  check(!answer.is_discarded() && answer.is_object(), "the answer is a JSON object");
  check(answer["items"].is_array() && answer["items"].size() == sent, "one item per path sent");
  int64_t moved = 0, bytes = 0;
  for (size_t i = 0; i < sent; ++i) {
    const json& item = answer["items"][i];
    check(item["path"] == in[1][i], "each item names the path as sent");
    check(item["moved"].is_boolean(), "each item says whether it moved");
    if (item["moved"].get<bool>()) {
      ++moved;
      bytes += item["bytes"].get<int64_t>();
    } else {
      check(item["reason"].is_string() && !item["reason"].get<std::string>().empty(),
            "a file left alone has its reason");
    }
  }
  check(answer["moved"] == moved && answer["bytes"] == bytes, "the totals add up");
  if (in[0].get<std::string>() != kSearchId || sent > desktop::SearchService::kTrashMaxPaths)
    check(world.trash.requests == before && moved == 0, "other searches move nothing");
  return 0;
}
