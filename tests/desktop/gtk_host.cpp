// A test host for the window module: the real module, loaded as the program
// loads it, with a method table of test methods and a small test page.
//
// Usage: sizemole_gtk_host MODULE PAGE_DIR [START_URL]
// MODULE "-" finds the module as the program does, beside the executable
// or in the install folder, and only with a display.
// The page reports through the method Report, which prints "REPORT <json>"
// on standard output. The host ends with status 0 when the window is
// closed, 1 with "run failed: <text>" when the run fails, 2 when the module
// cannot make a shell.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "cli/identify.h"
#include "desktop/native_shell.h"

using namespace sizemole;
using namespace sizemole::desktop;
// Ordered: Echo gives back an object with its members as they came.
using json = nlohmann::ordered_json;

namespace {

// The page tree, read from PAGE_DIR once at start.
std::map<std::string, Asset, std::less<>> pageTree;
std::vector<std::unique_ptr<std::string>> pageStore;

const Asset* lookup(std::string_view path) {
  if (path == "/") path = "/index.html";
  auto it = pageTree.find(path);
  return it == pageTree.end() ? nullptr : &it->second;
}

void readPageTree(const std::filesystem::path& root) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
  };
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    auto path = std::make_unique<std::string>("/" + entry.path().lexically_relative(root).string());
    auto data = std::make_unique<std::string>(body.str());
    auto type = types.find(entry.path().extension().string());
    std::string_view contentType = "application/octet-stream";
    if (type != types.end()) contentType = type->second;
    pageTree[*path] = Asset{*path, contentType, *data};
    pageStore.push_back(std::move(path));
    pageStore.push_back(std::move(data));
  }
}

class TestMethods : public MethodTable {
 public:
  Shell* shell = nullptr;

  Error call(std::string_view method, std::string_view argsJson, std::string& result) override {
    json args = json::parse(argsJson, nullptr, false);
    if (!args.is_array()) return Error("arguments are not a list");
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : json(); };
    if (method == "Echo") {
      result = arg(0).dump();
      return {};
    }
    if (method == "Fail") return Error(arg(0).get<std::string>());
    if (method == "Sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(arg(0).get<int>()));
      result = "null";
      return {};
    }
    if (method == "Burst") {
      burst(arg(0).get<int>(), arg(1).get<bool>());
      result = "null";
      return {};
    }
    if (method == "Pick") {
      FolderDialogOptions options;
      options.directory = arg(0).get<std::string>();
      options.buttonText = arg(1).get<std::string>();
      std::string chosen;
      if (Error err = shell->dialogs()->pickFolder(options, chosen)) return err;
      result = json(chosen).dump();
      return {};
    }
    if (method == "Save") {
      SaveDialogOptions options;
      options.directory = arg(0).get<std::string>();
      options.fileName = arg(1).get<std::string>();
      options.title = arg(2).get<std::string>();
      std::string chosen;
      if (Error err = shell->dialogs()->saveFile(options, chosen)) return err;
      result = json(chosen).dump();
      return {};
    }
    if (method == "OpenURL") {
      result = "null";
      return shell->openURL(arg(0).get<std::string>());
    }
    if (method == "Report") {
      std::string line = "REPORT " + arg(0).dump() + "\n";
      (void)!write(1, line.data(), line.size());
      result = "null";
      return {};
    }
    return Error("unknown method " + std::string(method));
  }

 private:
  // Two threads emit `count` "burst" events each, then the last one to end
  // emits "burst-end". With `ordered`, every event takes a stamp and is
  // emitted under one lock, so the stamps give the order of emission.
  void burst(int count, bool ordered) {
    auto shared = std::make_shared<std::pair<std::mutex, std::atomic<int>>>();
    shared->second = 2;
    auto stamp = std::make_shared<int>(0);
    for (int t = 0; t < 2; ++t) {
      std::thread([=, this] {
        for (int seq = 0; seq < count; ++seq) {
          if (ordered) {
            std::lock_guard lock(shared->first);
            shell->Emit("burst", json{{"t", t}, {"seq", seq}, {"stamp", (*stamp)++}}.dump());
          } else {
            shell->Emit("burst", json{{"t", t}, {"seq", seq}}.dump());
          }
        }
        if (--shared->second == 0) shell->Emit("burst-end", json{{"count", 2 * count}}.dump());
      }).detach();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODULE PAGE_DIR [START_URL]\n", argv[0]);
    return 2;
  }
  readPageTree(argv[2]);
  static TestMethods methods;
  ShellConfig config;
  config.name = "sizemole-ui";
  config.description = "sizemole GUI - biggest files and directories";
  config.methods = &methods;
  config.assets = lookup;
  config.iconPng = iconPng();
  std::unique_ptr<Shell> shell;
  std::string module = argv[1];
  if (Error err =
          module == "-" ? openNativeShell(config, shell) : loadNativeShell(module, config, shell)) {
    std::fprintf(stderr, "no shell: %s\n", err.message().c_str());
    return 2;
  }
  methods.shell = shell.get();
  WindowOptions window;
  window.title = "sizemole";
  window.width = 900;
  window.height = 640;
  window.startURL = argc > 3 ? argv[3] : "/";
  window.background[0] = window.background[1] = window.background[2] = 32;
  window.background[3] = 255;
  shell->openWindow(window);
  Error err = shell->run();
  std::fflush(stdout);
  if (err) {
    std::fprintf(stderr, "run failed: %s\n", err.message().c_str());
    _exit(1);
  }
  // Burst threads may still be emitting: the shell is left as it is.
  _exit(0);
}
