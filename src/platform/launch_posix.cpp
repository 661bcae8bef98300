// Starting the file manager and the browser on a Linux desktop.
//
// The file manager is asked over D-Bus to show an entry selected
// (org.freedesktop.FileManager1.ShowItems, which Nautilus, Dolphin, Nemo,
// Caja and Thunar implement). The call goes through the `dbus-send` tool of
// the reference D-Bus implementation, which every system with a session bus
// has, so that the executable links no D-Bus or GLib library; where the call
// fails (no file manager offers the interface) the parent folder is opened
// with `xdg-open` instead. Folders and URLs are opened with `xdg-open`.
//
// A page whose address holds a secret is never opened by its address, which
// would stand in xdg-open's and the browser's command lines for every local
// user to read (ps): xdg-open gets a forwarding page in a private folder
// (ForwardingPage).
//
// Every program is started with posix_spawnp and an argument vector: no
// shell, the path only ever as a file:// URI argument of its own, so a name
// that begins with "-" cannot become an option. The child gets /dev/null as
// its standard streams, none of our other descriptors (the server's sockets
// must not outlive us in a browser), default signal handling and a session
// of its own (an interrupt of our terminal must not end the browser). It is
// not waited for: a detached thread reaps it, so no zombie remains, and runs
// the fallback when the D-Bus call failed.
#include "platform/launch_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/posix.h"
#include "platform/random.h"
#include "text/quote.h"

extern char** environ;

namespace sizemole {
namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// A session bus to call: named in the environment, or the user bus socket
// that libdbus finds by itself in XDG_RUNTIME_DIR.
bool hasSessionBus() {
  if (envSet("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Starts argv[0], found on PATH, as described at the top of the file.
Error spawn(const std::vector<std::string>& argv, pid_t& pid) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&mask);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &mask);
  ::posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    Error cause = posixError(err);
    return Error("cannot start " + argv[0] + ": " + cause.message(), cause);
  }
  return {};
}

// Waits for `pid` on a thread of its own, then calls `then` with whether
// the program exited with status 0.
void reap(pid_t pid, std::function<void(bool)> then = {}) {
  std::thread([pid, then = std::move(then)] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    const bool ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (then) then(ok);
  }).detach();
}

Error start(const std::vector<std::string>& argv, std::function<void(bool)> then = {}) {
  pid_t pid = 0;
  if (Error err = spawn(argv, pid)) return err;
  reap(pid, std::move(then));
  return {};
}

Error needSession() {
  if (hasDesktopSession()) return {};
  return Error("no desktop session to open it in (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

Error absolutePath(const std::string& path, std::string& out) {
  if (path.empty()) return Error("no path given");
  return systemFileSystem().absolute(path, out);
}

std::string parentOf(const std::string& abs) {
  const size_t slash = abs.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : abs.substr(0, slash);
}

Error xdgOpen(const std::string& uri) { return start({"xdg-open", uri}); }

// Whether `abs` is a directory now, a link not followed.
Error stillDirectory(const std::string& abs) {
  struct stat st;
  if (::lstat(abs.c_str(), &st) != 0) {
    Error cause = posixError(errno);
    return Error("cannot open " + text::quote(abs) + ": " + cause.message(), cause);
  }
  if (!S_ISDIR(st.st_mode)) return Error("cannot open " + text::quote(abs) + ": not a folder");
  return {};
}

// Opens the folder `abs` with xdg-open, once it is checked to be one.
Error openFolder(const std::string& abs) {
  if (Error err = stillDirectory(abs)) return err;
  return xdgOpen(fileURI(abs));
}

// Whether `path` is a folder that only this user may enter, as the
// XDG_RUNTIME_DIR of a login session is.
bool privateFolder(const char* path) {
  struct stat st;
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes a folder of its own (mode 0700) in the temporary folder.
Error makePrivateFolder(std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp");
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  name += "/sizemole-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    Error cause = posixError(errno);
    return Error("cannot make a private folder: " + cause.message(), cause);
  }
  folder = std::move(name);
  return {};
}

std::string randomHex(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  if (systemRandom(raw.data(), raw.size())) return "";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Writes all of `text` to `fd`.
bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

Error ForwardingPage::write(const std::string& url) {
  remove();
  // The address holds the secret: no message names it.
  const std::string text = forwardingPageText(url);
  if (text.empty()) return Error("cannot forward to that address");
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (privateFolder(runtime)) {
    folder = runtime;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  } else if (Error err = makePrivateFolder(folder)) {
    return err;
  } else {
    folder_ = folder;
  }
  const std::string name = randomHex(16);
  if (name.empty()) {
    remove();
    return Error("cannot name the forwarding page: no random numbers");
  }
  path_ = folder + "/sizemole-page-" + name + ".html";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) {
    Error cause = posixError(errno);
    path_.clear();
    remove();
    return Error("cannot write the forwarding page: " + cause.message(), cause);
  }
  // Whatever the umask let through, the owner alone reads it.
  const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text);
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    Error cause = posixError(ok ? errno : err);
    remove();
    return Error("cannot write the forwarding page: " + cause.message(), cause);
  }
  return {};
}

void ForwardingPage::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  path_.clear();
  folder_.clear();
}

std::string fileURI(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + absolutePath.size() * 3);
  for (char ch : absolutePath) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool hasDesktopSession() { return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY"); }

Error revealInFileManager(const std::string& path) {
  if (Error err = needSession()) return err;
  std::string abs;
  if (Error err = absolutePath(path, abs)) return err;
  const std::string folder = parentOf(abs);
  if (hasSessionBus()) {
    // The second argument of ShowItems is the startup notification id: none.
    Error err =
        start({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
               "--type=method_call", "/org/freedesktop/FileManager1",
               "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileURI(abs), "string:"},
              [folder](bool ok) {
                if (!ok) (void)openFolder(folder);
              });
    if (!err) return {};
  }
  return openFolder(folder);
}

Error openInFileManager(const std::string& path) {
  if (Error err = needSession()) return err;
  std::string abs;
  if (Error err = absolutePath(path, abs)) return err;
  return openFolder(abs);
}

Error openInBrowser(const std::string& url) {
  if (Error err = needSession()) return err;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    return Error("not a web address: " + url);
  return xdgOpen(url);
}

Error openPrivatePage(const std::string& url, bool, ForwardingPage& page) {
  if (Error err = needSession()) return err;
  if (Error err = page.write(url)) return err;
  if (Error err = xdgOpen(fileURI(page.path()))) {
    page.remove();
    return err;
  }
  return {};
}

}  // namespace sizemole
