// Process entry: chooses the face from the arguments and owns the exit status.
#include <chrono>
#include <string>
#include <vector>

#include "cli/identify.h"
#include "cli/run.h"
#include "desktop/gui.h"
#include "platform/system.h"
#include "text/time_format.h"

using namespace sizemole;

namespace {
int finish(const Error& err) {
  if (!err) return 0;
  (void)standardError().write("error: " + err.message() + "\n");
  return 1;
}

// The desktop face reports a failed run as a dated log line, for whoever
// redirected standard error: "2025/01/31 09:05:07 " and the error; and, on
// Windows without a console, in a message box.
int finishGUI(const Error& err) {
  if (!err) return 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  (void)standardError().write(text::formatLogTime(sec) + " " + err.message() + "\n");
  showDesktopFailure(err);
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
    return finishGUI(runGUI());
  }
  return finish(run(args, standardOutput(), standardError()));
}
