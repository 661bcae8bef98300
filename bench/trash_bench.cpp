// trash_bench: the cost of the Trash method on N files of one file system,
// against a floor measured in the same run.
//
// Usage: trash_bench [-n FILES] [-runs R] DIR
//
// Each run makes N files (4 KiB each) in a fresh folder below DIR, runs a
// search of that folder through the search service, and times the service's
// Trash of all N results (the checks, the trash entries and the renames),
// with the home trash in DIR (XDG_DATA_HOME). The floor is a run of N bare
// rename() calls of as many fresh files into one folder of the same file
// system, with nothing checked or written. Prints the medians: the method's
// time, the time per file, the floor's, and their ratio. What it made stays
// in DIR (the trash with it): remove DIR afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/service.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void makeFiles(const std::string& dir, int n) {
  ::mkdir(dir.c_str(), 0755);
  const std::string block(4096, 'x');
  for (int i = 0; i < n; ++i) std::ofstream(dir + "/file-" + std::to_string(i) + ".bin") << block;
}

int usage() {
  std::fprintf(stderr, "usage: trash_bench [-n FILES] [-runs R] DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000, runs = 5;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (arg == "-runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (base.empty() && !arg.empty() && arg[0] != '-') {
      base = arg;
    } else {
      return usage();
    }
  }
  if (base.empty() || n < 1 || runs < 1) return usage();
  const std::string home = base + "/data";
  ::mkdir(base.c_str(), 0755);
  ::mkdir(home.c_str(), 0700);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  std::vector<double> method, floor;
  for (int run = 0; run < runs; ++run) {
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(run);
    // The floor: bare renames of fresh files within the file system.
    const std::string plain = base + "/plain-" + tag, into = base + "/into-" + tag;
    makeFiles(plain, n);
    ::mkdir(into.c_str(), 0755);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::string name = "/file-" + std::to_string(i) + ".bin";
      if (std::rename((plain + name).c_str(), (into + name).c_str()) != 0) return 1;
    }
    floor.push_back(secondsSince(start));

    // The method: a search of the folder, then Trash of every result.
    const std::string dir = base + "/search-" + tag;
    makeFiles(dir, n);
    auto service = sizemole::desktop::NewSearchService();
    sizemole::desktop::SearchRequest request;
    request.Root = dir;
    request.Top = n;
    std::string id;
    if (service->Start(request, id)) return 1;
    while (service->IsRunning(id)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> paths;
    for (const sizemole::Result& r : service->latestFinished()->results()) paths.push_back(r.Path);
    start = Clock::now();
    const sizemole::desktop::TrashReport report = service->Trash(id, paths);
    method.push_back(secondsSince(start));
    if (report.Moved != n) {
      std::fprintf(stderr, "trash_bench: %" PRId64 " of %d moved (%s)\n", report.Moved, n,
                   report.Items.empty() ? "" : report.Items[0].Reason.c_str());
      return 1;
    }
  }
  const double m = median(method), f = median(floor);
  std::printf("files %d, runs %d\n", n, runs);
  std::printf("Trash method  %.3f s  %.1f us/file\n", m, m / n * 1e6);
  std::printf("bare renames  %.3f s  %.1f us/file\n", f, f / n * 1e6);
  std::printf("ratio         %.1f x\n", m / f);
  return 0;
}
