// The cost of a row's link text in the -html report: the path as a terminal
// shows it with right-to-left names isolated (htmlPath) against the path
// only HTML-escaped (htmlEscape, what the row held before), over the same
// paths in the same run.
//
// usage: html_rows [ROWS]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/writers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Paths like a home directory's: plain ASCII names and names outside ASCII,
// and with `odd`, one in eight that needs escapes or holds Hebrew.
std::vector<std::string> paths(size_t rows, bool odd) {
  const char* plain[] = {"report-2024.pdf", "IMG_0042.JPG", "caf\xc3\xa9 menu.txt",
                         "\xe6\x97\xa5\xe6\x9c\xac.mkv"};
  const char* special[] = {"new\nline.txt", "\xd7\xa9\xd7\x9c.png"};
  std::vector<std::string> out;
  out.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    const char* name = odd && i % 8 == 7 ? special[i / 8 % 2] : plain[i % 4];
    out.push_back("/home/ann/projects/p" + std::to_string(i % 97) + "/data/" + std::to_string(i) +
                  "-" + name);
  }
  return out;
}

template <typename F>
double nanosPerRow(const std::vector<std::string>& rows, F&& text) {
  size_t sink = 0;
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    const Clock::time_point start = Clock::now();
    for (const std::string& p : rows) sink += text(p).size();
    const double ns =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    if (ns < best) best = ns;
  }
  if (sink == 1) std::puts("");  // keeps the work
  return best / double(rows.size());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 100000;
  for (const bool odd : {false, true}) {
    const std::vector<std::string> all = paths(rows, odd);
    const double before =
        nanosPerRow(all, [](const std::string& p) { return sizemole::htmlEscape(p); });
    const double after =
        nanosPerRow(all, [](const std::string& p) { return sizemole::htmlPath(p, '/'); });
    std::printf(
        "%zu rows, %s: htmlEscape %.0f ns/row, htmlPath %.0f ns/row, ratio %.2f, "
        "%+.1f ms per 100,000 rows\n",
        rows, odd ? "1 in 8 odd names" : "plain names", before, after, after / before,
        (after - before) * 100000 / 1e6);
  }
  return 0;
}
