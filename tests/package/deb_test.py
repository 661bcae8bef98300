"""The Debian package, installed as people install it: lintian, then
`apt-get install ./sizemole_*.deb` into fresh Debian roots (a server
without the Recommends, a desktop with them), the program, its man page,
its completion and its window there, and `apt-get remove`.

Run as root by scripts/test.sh with SIZEMOLE_DEB (the package) and
SIZEMOLE_ROOTS (the folder that caches the roots).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import urllib.request

import roots

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import xsession  # noqa: E402

DEB = os.path.abspath(os.environ.get("SIZEMOLE_DEB", ""))
CACHE = os.environ.get("SIZEMOLE_ROOTS", "")
GUI_LIBRARIES = re.compile(r"gtk|gdk|webkit|javascriptcore|libx11|wayland|mesa")
EXPECTED_FILES = [
    "/usr/bin/sizemole",
    "/usr/lib/sizemole/libsizemole-gtk.so",
    "/usr/share/applications/sizemole.desktop",
    "/usr/share/man/man1/sizemole.1.gz",
    "/usr/share/bash-completion/completions/sizemole",
    "/usr/share/zsh/vendor-completions/_sizemole",
    "/usr/share/fish/vendor_completions.d/sizemole.fish",
    "/usr/share/doc/sizemole/copyright",
    "/usr/share/doc/sizemole/changelog.Debian.gz",
] + ["/usr/share/icons/hicolor/%dx%d/apps/sizemole.png" % (s, s) for s in (16, 24, 32, 48, 64, 128, 256)]


def field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def install(root):
    """apt-get install of the package file, as its users do it."""
    mount = "/mnt/sizemole"
    return root.run(["apt-get", "install", "-y", "--no-install-recommends",
                     "%s/%s" % (mount, os.path.basename(DEB))], binds=[(os.path.dirname(DEB), mount)])


def file_list(root):
    """Every path in the root outside the package manager's own records,
    caches and logs, with its type and mode."""
    out = root.run(["find", "/", "-xdev", "(", "-path", "/proc", "-o", "-path", "/sys", "-o", "-path",
                    "/dev", "-o", "-path", "/var/lib/dpkg", "-o", "-path", "/var/lib/apt", "-o",
                    "-path", "/var/cache", "-o", "-path", "/var/log", "-o", "-path", "/tmp", "-o",
                    "-path", "/mnt", "-o", "-path", "/etc/resolv.conf", ")", "-prune", "-o",
                    "-printf", "%p %y %m\n"])
    return set(out.stdout.splitlines())


def start(root, env=None):
    """Starts sizemole without arguments in the root; returns the process
    and the page's address it printed."""
    proc = root.popen(["sizemole"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    for line in proc.stderr:
        lines.append(line)
        found = re.search(r"(http://127\.0\.0\.1:\d+/\S*)", line)
        if found:
            return proc, found.group(1), lines
    proc.wait(timeout=30)
    raise AssertionError("no address printed:\n" + "".join(lines))


@unittest.skipUnless(os.path.isfile(DEB) and CACHE, "needs the paths that scripts/test.sh passes")
@unittest.skipUnless(os.geteuid() == 0, "needs root for the roots")
class PackageTest(unittest.TestCase):
    def test_lintian(self):
        out = subprocess.run(["lintian", "--fail-on", "error,warning", DEB], capture_output=True, text=True)
        problems = [line for line in out.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual((out.returncode, problems), (0, []), out.stdout + out.stderr)

    def test_contents_and_relations(self):
        listing = subprocess.run(["dpkg-deb", "-c", DEB], capture_output=True, text=True, check=True).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        for path in EXPECTED_FILES:
            self.assertIn(path, paths)
        # The GUI libraries are recommended, never required.
        self.assertEqual(GUI_LIBRARIES.findall(field("Depends")), [], field("Depends"))
        recommends = field("Recommends")
        for lib in ("libgtk-3-0", "libwebkit2gtk-4.1-0"):
            self.assertIn(lib, recommends)
        self.assertEqual(field("Package"), "sizemole")


@unittest.skipUnless(os.path.isfile(DEB) and CACHE, "needs the paths that scripts/test.sh passes")
@unittest.skipUnless(os.geteuid() == 0, "needs root for the roots")
class ServerInstallTest(unittest.TestCase):
    """A fresh Debian without a desktop: the Recommends left out."""

    @classmethod
    def setUpClass(cls):
        base = roots.Roots(CACHE).ensure_base()
        cls.root = roots.Overlay([base], os.path.join(CACHE, "test-server"))
        cls.root.remove()
        cls.root = roots.Overlay([base], os.path.join(CACHE, "test-server"))
        cls.installed = install(cls.root).stdout

    @classmethod
    def tearDownClass(cls):
        cls.root.remove()

    def test_installs_alone(self):
        self.assertIn("0 upgraded, 1 newly installed, 0 to remove", self.installed)
        packages = self.root.run(["dpkg-query", "-W", "-f", "${Package}\n"]).stdout.split()
        self.assertEqual([p for p in packages if GUI_LIBRARIES.search(p)], [])
        files = self.root.run(["dpkg", "-L", "sizemole"]).stdout.split("\n")
        for path in EXPECTED_FILES:
            self.assertIn(path, files)

    def test_scans(self):
        out = self.root.run(["sizemole", "-n", "3", "/usr"])
        self.assertEqual(len(out.stdout.splitlines()), 3, out.stdout)
        self.assertRegex(out.stderr, r"^sizemole 1\.1\.0 .*\n3 results in ")

    def test_man_page(self):
        self.assertEqual(self.root.run(["man", "-w", "sizemole"]).stdout, "/usr/share/man/man1/sizemole.1.gz\n")
        page = self.root.run(["man", "sizemole"], env={"MANPAGER": "cat", "MANWIDTH": "80"}).stdout
        page = re.sub(".\b", "", page)
        for text in ("SIZEMOLE(1)", "THE DESKTOP FACE", "-min-size size", "/usr/lib/sizemole/libsizemole-gtk.so"):
            self.assertIn(text, page)

    def test_bash_completes(self):
        script = r'''
source /usr/share/bash-completion/bash_completion
__load_completion sizemole || exit 1
t() { COMP_LINE=$1 COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMPREPLY=(); _comp_cmd_sizemole sizemole "${COMP_WORDS[COMP_CWORD]}" ""; echo "${COMPREPLY[*]}"; }
t 'sizemole -mi'
t 'sizemole /us'
'''
        out = self.root.run(["bash", "-c", script])
        self.assertEqual(out.stdout, "-min-size\n/usr\n")

    def test_desktop_entry_valid(self):
        out = subprocess.run(["desktop-file-validate", self.root.path("/usr/share/applications/sizemole.desktop")],
                             capture_output=True, text=True)
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))

    def test_browser_shell_without_gui_libraries(self):
        # No display: the page is served. A display but no GTK or WebKitGTK:
        # the window module cannot load, which sizemole says, and the page
        # is served all the same.
        for env, why in (({}, "no display"), ({"DISPLAY": ":77"}, "cannot load the window module")):
            with self.subTest(env=env):
                proc, url, lines = start(self.root, env)
                try:
                    self.assertIn(why, "".join(lines))
                    # The first load may trade the address's secret for a cookie.
                    browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
                    with browser.open(url, timeout=30) as page:
                        self.assertEqual(page.status, 200)
                        self.assertIn(b"<html", page.read())
                finally:
                    proc.send_signal(signal.SIGINT)
                    self.assertEqual(proc.wait(timeout=30), 0)
                    proc.stderr.close()


@unittest.skipUnless(os.path.isfile(DEB) and CACHE, "needs the paths that scripts/test.sh passes")
@unittest.skipUnless(os.geteuid() == 0, "needs root for the roots")
class RemoveTest(unittest.TestCase):
    def test_remove_leaves_nothing_behind(self):
        base = roots.Roots(CACHE).ensure_base()
        root = roots.Overlay([base], os.path.join(CACHE, "test-remove"))
        root.remove()
        root = roots.Overlay([base], os.path.join(CACHE, "test-remove"))
        self.addCleanup(root.remove)
        before = file_list(root)
        install(root)
        self.assertNotEqual(file_list(root), before)
        root.run(["apt-get", "remove", "-y", "sizemole"])
        after = file_list(root)
        self.assertEqual((sorted(after - before), sorted(before - after)), ([], []))
        status = root.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}", "sizemole"], check=False).stdout
        self.assertIn(status.strip(), ("", "un"))  # no configuration files kept either


@unittest.skipUnless(os.path.isfile(DEB) and CACHE, "needs the paths that scripts/test.sh passes")
@unittest.skipUnless(os.geteuid() == 0, "needs root for the roots")
class DesktopInstallTest(unittest.TestCase):
    """A fresh Debian with the Recommends installed: the window opens."""

    @classmethod
    def setUpClass(cls):
        # The recommended packages, the first of each set of alternatives.
        recommends = [re.sub(r"\s*\(.*\)", "", alt.split("|")[0]).strip()
                      for alt in field("Recommends").split(",")]
        layers = roots.Roots(CACHE).layer("recommends", sorted(recommends))
        cls.root = roots.Overlay(layers, os.path.join(CACHE, "test-desktop"))
        cls.root.remove()
        cls.root = roots.Overlay(layers, os.path.join(CACHE, "test-desktop"))
        cls.installed = install(cls.root).stdout

    @classmethod
    def tearDownClass(cls):
        cls.root.remove()

    def test_nothing_more_to_install(self):
        self.assertIn("0 upgraded, 1 newly installed, 0 to remove", self.installed)

    def test_module_libraries_resolve(self):
        out = self.root.run(["ldd", "/usr/lib/sizemole/libsizemole-gtk.so"]).stdout
        self.assertNotIn("not found", out)
        self.assertIn("libwebkit2gtk-4.1.so.0", out)

    def test_window_opens(self):
        with xsession.Session() as x:
            sockets = "/tmp/.X11-unix"
            env = {"DISPLAY": x.display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
                   "XDG_RUNTIME_DIR": "/run/user/0"}
            proc = self.root.popen(["sh", "-c", 'mkdir -m 700 -p "$XDG_RUNTIME_DIR" && exec sizemole'], env=env,
                                   binds=[(sockets, sockets)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
            self.addCleanup(xsession.stop, proc)
            window = x.wait_window("sizemole", timeout=120)[0]
            self.assertGreater(x.geometry(window)[0], 400)
            x.close_window(window)
            self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
