// End-to-end tests of the desktop face: sizemole started without arguments,
// reached over HTTP as the page reaches it, and ended by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "platform/launch.h"
#include "product.h"
#include "support/http_client.h"
#include "support/tree.h"

extern char** environ;

namespace sizemole::testing {
namespace {

using namespace std::chrono_literals;

// Variables to set in the child's environment (an empty value removes one).
using EnvChanges = std::map<std::string, std::string>;

// sizemole without arguments, standard error on a pipe, in an environment
// without a display (so it starts no browser) unless `changes` gives one.
class DesktopProcess {
 public:
  // maxFiles: when not 0, the child's limit of open descriptors.
  explicit DesktopProcess(rlim_t maxFiles = 0, const EnvChanges& changes = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && !changes.count(name))
        env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = SIZEMOLE_EXE;
    char* argv[] = {exe.data(), nullptr};

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (maxFiles != 0) {
        const rlimit limit{maxFiles, maxFiles};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~DesktopProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // The next line on standard error ("" when none comes in time).
  std::string firstErrorLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(err_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Sends `sig` (unless 0) and waits for the end; the exit status, or -1.
  int endWith(int sig) {
    if (sig != 0) ::kill(pid_, sig);
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Everything the process wrote to a stream by now.
  static std::string rest(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    return all;
  }
  std::string out() { return rest(out_); }
  std::string err() { return rest(err_); }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool reaped_ = false;
};

struct Url {
  uint16_t port = 0;
  std::string token;
};

// The URL line, checked for its form.
Url parseUrlLine(const std::string& line) {
  static const std::regex re(
      R"(^sizemole: the search page is at http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}) )"
      R"(\(open it in a browser; Ctrl\+C ends sizemole\)$)");
  std::smatch m;
  Url url;
  if (!std::regex_match(line, m, re)) {
    ADD_FAILURE() << "not the URL line: " << line;
    return url;
  }
  url.port = uint16_t(std::stoi(m[1]));
  url.token = m[2];
  return url;
}

std::string request(const Url& u, const std::string& method, const std::string& target,
                    const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(u.port) +
         "\r\nX-Sizemole-Secret: " + u.token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Without a display there is no window: sizemole says so, then serves the
// page to a browser.
constexpr const char* kNoWindowLine =
    "sizemole: no window (no display: neither DISPLAY nor WAYLAND_DISPLAY is set); "
    "the page is served to a browser instead";

TEST(DesktopFace, NoArgumentsServesTheEmbeddedPageUntilInterrupted) {
  DesktopProcess p;
  EXPECT_EQ(p.firstErrorLine(), kNoWindowLine);
  const Url url = parseUrlLine(p.firstErrorLine());
  ASSERT_NE(url.port, 0);

  HttpClient c(url.port);
  ASSERT_TRUE(c.connected());
  std::optional<HttpResponse> r;

  // Every file of the page tree, byte for byte, "/" being index.html.
  const std::filesystem::path dist = SIZEMOLE_PAGE_DIR;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    const std::string target = "/" + entry.path().lexically_relative(dist).generic_string();
    c.send(request(url, "GET", target));
    r = c.response();
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, want.str()) << target;
    if (target == "/index.html") {
      c.send(request(url, "GET", "/"));
      auto root = c.response();
      ASSERT_TRUE(root);
      EXPECT_EQ(root->body, want.str());
      EXPECT_EQ(root->header("content-type"), "text/html; charset=utf-8");
    }
    if (target == "/style.css") {
      EXPECT_EQ(r->header("content-type"), "text/css; charset=utf-8");
    }
    if (target.rfind("/assets/", 0) == 0 && target.ends_with(".js")) {
      EXPECT_EQ(r->header("content-type"), "text/javascript; charset=utf-8");
    }
    ++files;
  }
  EXPECT_GE(files, 3);

  c.send(request(url, "POST", "/call/DefaultRoot", "[]"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":"/"})");
  c.send(request(url, "POST", "/call/Version", "[]"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::string(R"({"result":")") + kProgramLine + "\"}");

  // A search from the page's side: the call, then its events on the stream.
  TempTree tree;
  tree.file("big", 3000);
  tree.file("sub/small", 1000);
  HttpClient events(url.port);
  events.send(request(url, "GET", "/events"));
  events.readUntil("retry: 1000\n\n");
  c.send(request(url, "POST", "/call/Start", R"([{"root":")" + tree.root() + R"(","id":"e2e"}])"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":"e2e"})");
  const std::string stream = events.readUntil("event: search-done\n");
  const size_t results =
      stream.find("event: search-results\ndata: {\"id\":\"e2e\",\"results\":[{\"path\":\"" +
                  tree.path("big") + "\",\"size\":3000,");
  EXPECT_NE(results, std::string::npos) << stream;
  EXPECT_LT(results, stream.find("event: search-done"));

  EXPECT_EQ(p.endWith(SIGTERM), 0);
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(p.err(), "");  // the two lines were all
}

TEST(DesktopFace, AnInterruptEndsItWithStatusZero) {
  DesktopProcess p;
  EXPECT_EQ(p.firstErrorLine(), kNoWindowLine);
  ASSERT_NE(parseUrlLine(p.firstErrorLine()).port, 0);
  EXPECT_EQ(p.endWith(SIGINT), 0);
}

// The whole of a small file ("" when there is none).
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// With a display but no window (no X server answers there), sizemole opens
// the page in the browser through xdg-open, here a stand-in that writes
// down how it was started and what the file it was given held. The secret
// must appear in no argument and no environment variable: the browser gets
// a forwarding page that only the user can read, which is gone at the end.
TEST(DesktopFace, TheBrowserIsStartedOnAPrivateForwardingPageNeverOnTheSecret) {
  TempTree tree;
  tree.dir("bin");
  tree.dir("runtime");
  tree.chmod("runtime", 0700);
  tree.dir("shared-runtime");
  tree.chmod("shared-runtime", 0755);
  tree.dir("tmp");
  const std::string log = tree.path("log");
  // Only absolute paths in the stand-in: PATH holds nothing but it.
  std::ofstream(tree.path("bin/xdg-open"))
      << "#!/bin/sh\n"
         "log='"
      << log
      << "'\n"
         "/usr/bin/mkdir \"$log\"\n"
         "/usr/bin/env > \"$log/env\"\n"
         "f=${1#file://}\n"
         "/usr/bin/stat -c %a \"$f\" > \"$log/mode\"\n"
         "/usr/bin/stat -c %a \"${f%/*}\" > \"$log/folder-mode\"\n"
         "/usr/bin/cat \"$f\" > \"$log/page\"\n"
         "printf '%s\\n' \"$@\" > \"$log/args.partial\"\n"
         "/usr/bin/mv \"$log/args.partial\" \"$log/args\"\n";
  tree.chmod("bin/xdg-open", 0755);

  const struct {
    const char* what;
    std::string runtimeDir;
    std::string folder;  // where the page must be; "" for a folder of its own in tmp
  } cases[] = {
      {"in the session's runtime folder", tree.path("runtime"), tree.path("runtime")},
      {"in a folder of its own without one", "", ""},
      {"in a folder of its own when the runtime folder is not private", tree.path("shared-runtime"),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(log);
    DesktopProcess p(0, {{"DISPLAY", ":987"},
                         {"PATH", tree.path("bin")},
                         {"XDG_RUNTIME_DIR", c.runtimeDir},
                         {"TMPDIR", tree.path("tmp")}});
    EXPECT_EQ(p.firstErrorLine().rfind("sizemole: no window (", 0), 0u);
    const std::string urlLine = p.firstErrorLine();
    const Url url = parseUrlLine(urlLine);
    ASSERT_NE(url.port, 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(log + "/args"); ++i)
      std::this_thread::sleep_for(10ms);
    const std::string args = slurp(log + "/args");
    ASSERT_NE(args, "") << "xdg-open was not started";

    // One argument: the page's file, named by the random part of its name.
    static const std::regex re(R"(^file://(/.*)/sizemole-page-[0-9a-f]{32}\.html\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(args, m, re)) << args;
    const std::string folder = m[1];
    if (c.folder.empty()) {
      EXPECT_EQ(folder.rfind(tree.path("tmp") + "/sizemole-", 0), 0u) << folder;
    } else {
      EXPECT_EQ(folder, c.folder);
    }
    const std::string page = args.substr(7, args.size() - 8);
    EXPECT_EQ(args.find(url.token), std::string::npos);
    EXPECT_EQ(slurp(log + "/env").find(url.token), std::string::npos);
    EXPECT_EQ(slurp(log + "/mode"), "600\n");
    EXPECT_EQ(slurp(log + "/folder-mode"), "700\n");
    // It sends the browser on to the printed address, secret and all.
    const std::string printed = urlLine.substr(urlLine.find("http://"));
    EXPECT_EQ(slurp(log + "/page"), forwardingPageText(printed.substr(0, printed.find(' '))));
    EXPECT_TRUE(std::filesystem::exists(page));

    EXPECT_EQ(p.endWith(SIGTERM), 0);
    EXPECT_FALSE(std::filesystem::exists(page));
    if (c.folder.empty()) {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
    EXPECT_EQ(p.err(), "");
  }
}

TEST(DesktopFace, AFailedStartEndsWithTheDatedLogLineAndStatusOne) {
#ifdef SIZEMOLE_UBSAN
  GTEST_SKIP() << "UBSan's vptr check reports every virtual call as bad when no descriptor is left";
#endif
  // Six descriptors: enough to load the program, too few for its server.
  DesktopProcess p(6);
  // Without a display the native window is not tried; its line comes first.
  EXPECT_EQ(p.firstErrorLine(), kNoWindowLine);
  const std::string line = p.firstErrorLine();
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot start the browser shell: .+$)")))
      << line;
  EXPECT_EQ(p.endWith(0), 1);
  EXPECT_EQ(p.out(), "");
}

// ---- the reporting options, the totals by type and the exports --------------

// Base64 back to bytes (the exports travel in it).
std::string fromBase64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) {
      ADD_FAILURE() << "not Base64: " << c;
      return out;
    }
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// A page's calls to one program, over one connection.
class PageCalls {
 public:
  explicit PageCalls(const Url& url) : url_(url), client_(url.port) {}
  // The JSON answer of a call: {"result": ...} or {"error": "..."}.
  nlohmann::json call(const std::string& method, const std::string& args) {
    client_.send(request(url_, "POST", "/call/" + method, args));
    auto r = client_.response();
    if (!r || r->status != 200) {
      ADD_FAILURE() << method << " " << args << ": no answer";
      return nullptr;
    }
    return nlohmann::json::parse(r->body);
  }

 private:
  Url url_;
  HttpClient client_;
};

TEST(DesktopFace, FiltersTypesAndExportsAreThoseOfTheCommandLine) {
  DesktopProcess p;
  EXPECT_EQ(p.firstErrorLine(), kNoWindowLine);
  const Url url = parseUrlLine(p.firstErrorLine());
  ASSERT_NE(url.port, 0);

  // Sizes on both sides of 1000 and 1024 bytes, extensions in mixed case,
  // files from before and after 2024-01-01 (local time, as both read it),
  // a sparse image, a file without an extension.
  TempTree tree;
  const int64_t before = 1685577600;  // 2023-06-01
  const int64_t after = 1717200000;   // 2024-06-01
  tree.file("big.ISO", 5000, after);
  tree.file("b.iso", 999, before);
  tree.file("video.MKV", 1000, after);
  tree.file("exact.mkv", 1024, before);
  tree.file("sub/notes", 10, after);
  tree.file("sub/old.mkv", 2000, before);
  tree.file("sub/deeper/sparse.img", int64_t{3} << 30, after);
  tree.file("sub/deeper/x.tar.gz", 1023, before);

  HttpClient events(url.port);
  events.send(request(url, "GET", "/events"));
  events.readUntil("retry: 1000\n\n");
  PageCalls page(url);

  struct Case {
    std::string members;  // the request's reporting members, as JSON
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {R"("minSize":"1000")", {"-min-size", "1000"}},
      {R"("minSize":"1K")", {"-min-size", "1K"}},
      {R"("ext":".ISO, Mkv")", {"-ext", ".ISO, Mkv"}},
      {R"("ext":"gz")", {"-ext", "gz"}},
      {R"("newer":"2024-01-01")", {"-newer", "2024-01-01"}},
      {R"("older":"2024-01-01T00:00:00","ext":"mkv")",
       {"-older", "2024-01-01T00:00:00", "-ext", "mkv"}},
      {R"("newer":"30d")", {"-newer", "30d"}},
      {R"("allocated":true)", {"-allocated"}},
      {R"("byExt":true,"minSize":"1000")", {"-by-ext", "-min-size", "1000"}},
      {R"("dirSizes":true,"ext":"mkv,iso")", {"-dirs", "-ext", "mkv,iso"}},
      {R"("xdev":true,"skipHidden":true)", {"-xdev", "-skip-hidden"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const std::string id = "f" + std::to_string(++n);
    const std::string start = R"([{"id":")" + id + R"(","root":")" + tree.root() +
                              R"(","top":6,"workers":2)" + (c.members.empty() ? "" : ",") +
                              c.members + "}]";
    EXPECT_EQ(page.call("Start", start), nlohmann::json({{"result", id}}));
    const std::string stream =
        events.readUntil("event: search-done\ndata: {\"id\":\"" + id + "\",", 30s);
    ASSERT_NE(stream.find("event: search-done\ndata: {\"id\":\"" + id + "\","), std::string::npos)
        << stream;

    std::vector<std::string> args = {"-n", "6", "-workers", "2", "-quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* format : {"csv", "json", "html"}) {
      SCOPED_TRACE(format);
      const nlohmann::json exported =
          page.call("Export", R"([")" + id + R"(",")" + format + R"("])");
      ASSERT_TRUE(exported.contains("result")) << exported;
      std::string got = fromBase64(exported["result"]["data"].get<std::string>());
      std::vector<std::string> cli = args;
      cli.push_back(std::string("-") + format);
      cli.push_back(tree.root());
      ProcessResult want = runSizemole(cli);
      ASSERT_EQ(want.exitCode(), 0) << want.err;
      // Only the elapsed times may differ: two walks, two durations.
      if (std::string_view(format) == "json") {
        EXPECT_EQ(maskJsonElapsed(got), maskJsonElapsed(want.out));
      } else if (std::string_view(format) == "html") {
        EXPECT_EQ(maskHtmlElapsed(got), maskHtmlElapsed(want.out));
      } else {
        EXPECT_EQ(got, want.out);
      }
    }

    // The types view: the totals of the same walk, as -by-ext gives them.
    if (c.members.find("dirSizes") != std::string::npos) continue;
    const nlohmann::json types = page.call("Extensions", R"([")" + id + R"("])");
    ASSERT_TRUE(types.contains("result")) << types;
    std::vector<std::string> cli = args;
    if (c.members.find("byExt") == std::string::npos) cli.push_back("-by-ext");
    cli.push_back("-json");
    cli.push_back(tree.root());
    ProcessResult want = runSizemole(cli);
    ASSERT_EQ(want.exitCode(), 0) << want.err;
    const nlohmann::json table = nlohmann::json::parse(want.out)["extensions"];
    ASSERT_EQ(types["result"].size(), table.size()) << types << "\n" << want.out;
    for (size_t i = 0; i < table.size(); ++i) {
      const nlohmann::json& row = types["result"][i];
      EXPECT_EQ(row["label"], table[i]["ext"]) << i;
      EXPECT_EQ(row["files"], table[i]["files"]) << i;
      EXPECT_EQ(row["bytes"], table[i]["size"]) << i;
      EXPECT_EQ(row["share"].get<double>(), table[i]["share"].get<double>()) << i;
    }
  }

  // A value the command line refuses is refused with its message; so is a
  // member it does not know, and the field check says the same.
  ProcessResult cli = runSizemole({"-min-size", "12X", tree.root()});
  const std::vector<std::string> lines = splitLines(cli.err);
  ASSERT_GE(lines.size(), 2u) << cli.err;
  const std::string message = lines[1].substr(std::string("error: ").size());
  EXPECT_EQ(page.call("Start", R"([{"root":")" + tree.root() + R"(","minSize":"12X"}])"),
            nlohmann::json({{"error", message}}));
  EXPECT_EQ(page.call("CheckFilter", R"(["minSize","12X"])"), nlohmann::json({{"error", message}}));
  EXPECT_EQ(page.call("CheckFilter", R"(["minSize","12M"])"),
            nlohmann::json({{"result", nullptr}}));
  EXPECT_EQ(page.call("Start", R"([{"root":")" + tree.root() + R"(","minsize":"1G"}])"),
            nlohmann::json({{"error", "Start: unknown member \"minsize\" in the search request"}}));
  // The browser has no save dialog: the page downloads the export itself.
  EXPECT_EQ(page.call("SaveExport", R"(["f1","csv"])"),
            nlohmann::json({{"error", "save dialog unavailable"}}));
  EXPECT_EQ(page.call("Platform", "[]")["result"]["saveDialog"], false);

  EXPECT_EQ(p.endWith(SIGTERM), 0);
}

}  // namespace
}  // namespace sizemole::testing
