// Writes the man page and the shell completions into a folder; run by the
// build. Usage: sizemole_gen_docs OUT_DIR DATE MODULE_DIR DATA_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "docs/completions.h"
#include "docs/man_page.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "sizemole_gen_docs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sizemole_gen_docs OUT_DIR DATE MODULE_DIR DATA_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  using namespace sizemole::docs;
  const ManPageFacts facts{.date = argv[2], .moduleDir = argv[3], .dataDir = argv[4]};
  const bool ok = writeFile(dir + "/sizemole.1", manPage(facts)) &&
                  writeFile(dir + "/sizemole.bash", bashCompletion()) &&
                  writeFile(dir + "/_sizemole", zshCompletion()) &&
                  writeFile(dir + "/sizemole.fish", fishCompletion());
  return ok ? 0 : 1;
}
