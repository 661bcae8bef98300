// The program's browser shell for the page's tests, with searches that walk
// slowly: every directory first waits the given number of milliseconds
// before it opens, so that a test sees a search while it runs (its progress,
// its preview, Stop and Escape) however fast the machine is.
//
// Usage: sizemole_paced_shell MILLISECONDS
// Prints the page's address on standard error as the program does; ends on
// SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "desktop/appref.h"
#include "desktop/browser_shell.h"
#include "desktop/methods.h"
#include "desktop/page.h"
#include "desktop/service.h"
#include "platform/fs.h"

namespace {

using namespace sizemole;

class PacedReader : public DirReader {
 public:
  PacedReader(std::unique_ptr<DirReader> inner, std::chrono::milliseconds pause)
      : inner_(std::move(inner)), pause_(pause) {}
  OpenResult open(const std::string& path, size_t rootLen, bool followLinks,
                  const OpenDirectory* parent, std::shared_ptr<OpenDirectory>& dir) override {
    std::this_thread::sleep_for(pause_);
    return inner_->open(path, rootLen, followLinks, parent, dir);
  }
  std::unique_ptr<DirBatch> newBatch() override { return inner_->newBatch(); }
  void loadDetails(DirBatch& batch) override { inner_->loadDetails(batch); }

 private:
  std::unique_ptr<DirReader> inner_;
  std::chrono::milliseconds pause_;
};

class PacedFileSystem : public FileSystem {
 public:
  explicit PacedFileSystem(std::chrono::milliseconds pause)
      : inner_(systemFileSystem()), pause_(pause) {}
  char separator() const override { return inner_.separator(); }
  Error absolute(const std::string& path, std::string& out) override {
    return inner_.absolute(path, out);
  }
  Error isDirectory(const std::string& path, bool& isDir) override {
    return inner_.isDirectory(path, isDir);
  }
  std::unique_ptr<DirReader> newReader() override {
    return std::make_unique<PacedReader>(inner_.newReader(), pause_);
  }
  PseudoMounts pseudoMounts(const std::vector<std::string>& roots) override {
    return inner_.pseudoMounts(roots);
  }

 private:
  FileSystem& inner_;
  std::chrono::milliseconds pause_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace sizemole::desktop;
  if (argc != 2) {
    std::fprintf(stderr, "usage: sizemole_paced_shell MILLISECONDS\n");
    return 2;
  }
  static PacedFileSystem fs(std::chrono::milliseconds(std::atoi(argv[1])));
  MethodTable* methods = newServiceMethods(NewSearchService(fs)).release();
  ShellConfig config;
  config.name = "sizemole-ui";
  config.description = "sizemole GUI - biggest files and directories";
  config.methods = methods;
  config.assets = pageAsset;
  BrowserShellOptions options;
  options.openBrowser = false;
  std::shared_ptr<BrowserShell> shell;
  if (Error err = newBrowserShell(config, shell, options)) {
    std::fprintf(stderr, "sizemole_paced_shell: %s\n", err.message().c_str());
    return 1;
  }
  setShellApp(shell);
  shell->openWindow(WindowOptions{});
  if (Error err = shell->run()) {
    std::fprintf(stderr, "sizemole_paced_shell: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}
