// Process entry: chooses the face from the arguments and owns the exit status.
#include <string>
#include <vector>

#include "cli/identify.h"
#include "cli/run.h"
#include "desktop/gui.h"
#include "platform/system.h"

using namespace sizemole;

namespace {
int finish(const Error& err) {
  if (!err) return 0;
  (void)standardError().write("error: " + err.message() + "\n");
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = commandLineArguments(argc, argv);
  if (isIdentify(args) || !args.empty()) attachConsole();
  // A closed pipe must become a write error, reported, not a silent death.
  ignoreBrokenPipe();
  if (isIdentify(args)) return finish(identify(standardOutput()));
  if (args.empty()) {
    detachConsole();
    return finish(runGUI());
  }
  return finish(run(args, standardOutput(), standardError()));
}
