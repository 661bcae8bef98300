"""What `cmake --install` puts in place for the desktop, and the program's
way of finding its window module there.

Run by ctest with SIZEMOLE_BUILD_DIR (the build to install),
SIZEMOLE_GTK_HOST and SIZEMOLE_TEST_PAGE.
"""
import configparser
import os
import shutil
import subprocess
import tempfile
import unittest

import xsession

BUILD = os.environ.get("SIZEMOLE_BUILD_DIR", "")
HOST = os.environ.get("SIZEMOLE_GTK_HOST", "")
PAGE = os.environ.get("SIZEMOLE_TEST_PAGE", "")
GUI_LIBRARIES = ("gtk", "gdk", "webkit", "javascriptcore", "glib", "gobject", "gio", "soup", "atk",
                 "cairo", "pango")


@unittest.skipUnless(BUILD and HOST and PAGE, "needs the paths that ctest passes")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="sizemole-install-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       capture_output=True, timeout=120)
        libdirs = [d for d, _, files in os.walk(cls.prefix) if "libsizemole-gtk.so" in files]
        cls.module_dir = libdirs[0] if len(libdirs) == 1 else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_layout(self):
        self.assertTrue(os.access(self.path("bin", "sizemole"), os.X_OK))
        self.assertIsNotNone(self.module_dir, "one libsizemole-gtk.so")
        self.assertEqual(os.path.basename(self.module_dir), "sizemole")
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = self.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps", "sizemole.png")
            out = subprocess.run(["identify", "-format", "%m %w %h", icon], capture_output=True, text=True)
            self.assertEqual(out.stdout, "PNG %d %d" % (size, size), icon)

    def test_desktop_entry(self):
        entry = self.path("share", "applications", "sizemole.desktop")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry)
        e = parser["Desktop Entry"]
        self.assertEqual((e["Type"], e["Name"], e["Exec"], e["Icon"], e["Terminal"]),
                         ("Application", "sizemole", "sizemole", "sizemole", "false"))
        self.assertEqual(e["Categories"], "System;Filesystem;")
        if shutil.which("desktop-file-validate"):
            out = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_executable_links_no_gui_library(self):
        for exe in (os.path.join(BUILD, "sizemole"), self.path("bin", "sizemole")):
            out = subprocess.run(["ldd", exe], capture_output=True, text=True, check=True).stdout
            linked = [line.split()[0] for line in out.splitlines() if line.strip()]
            self.assertEqual([lib for lib in linked if lib.startswith(tuple("lib" + g for g in GUI_LIBRARIES))],
                             [], exe)

    def test_module_found_beside_or_in_install_folder(self):
        # The host finds its module as the program does, relative to itself:
        # placed in bin/, it must find lib/.../sizemole/.
        host = self.path("bin", "sizemole_gtk_host")
        shutil.copy(HOST, host)
        self.addCleanup(os.remove, host)
        with xsession.Session() as x:
            proc = subprocess.Popen([host, "-", PAGE], env=x.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            self.addCleanup(xsession.stop, proc)
            window = x.wait_window("sizemole")[0]
            x.close_window(window)
            self.assertEqual(proc.wait(timeout=15), 0)

            # Without a display, and without the module, it says why in one line.
            env = {k: v for k, v in x.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            out = subprocess.run([host, "-", PAGE], env=env, capture_output=True, text=True, timeout=30)
            self.assertEqual((out.returncode, out.stderr),
                             (2, "no shell: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"))
            moved = self.module_dir + ".away"
            os.rename(self.module_dir, moved)
            self.addCleanup(os.rename, moved, self.module_dir)
            out = subprocess.run([host, "-", PAGE], env=x.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(out.returncode, 2)
            self.assertEqual(out.stderr,
                             "no shell: no window module: libsizemole-gtk.so is neither beside the "
                             "executable nor in %s/../lib/sizemole\n" % os.path.dirname(host))


if __name__ == "__main__":
    unittest.main()
