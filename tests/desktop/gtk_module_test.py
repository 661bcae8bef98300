"""The window module under Xvfb, loaded by a test host with a test page.

The host (gtk_host.cpp) loads the real module as the program does and binds
test methods; the page (page/) runs its own checks through the module and
reports them. Run by ctest with the paths in SIZEMOLE_GTK_HOST,
SIZEMOLE_GTK_MODULE and SIZEMOLE_TEST_PAGE.
"""
import json
import re
import os
import subprocess
import tempfile
import time
import unittest

import xsession

HOST = os.environ.get("SIZEMOLE_GTK_HOST", "")
MODULE = os.environ.get("SIZEMOLE_GTK_MODULE", "")
PAGE = os.environ.get("SIZEMOLE_TEST_PAGE", "")

BACKGROUND = (32, 32, 32)
ACCENT = (0x60, 0xcd, 0xff)


@unittest.skipUnless(HOST and MODULE and PAGE, "needs the paths that ctest passes")
class GtkModuleTest(unittest.TestCase):
    def setUp(self):
        self.x = xsession.Session()
        self.addCleanup(self.x.close)

    def start(self, start_url="/"):
        proc = subprocess.Popen([HOST, MODULE, PAGE, start_url], env=self.x.env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(xsession.stop, proc)
        return proc

    def report(self, proc):
        """The JSON object that the page passed to Report."""
        line = xsession.read_line(proc.stdout, "REPORT ")
        if line is None:
            xsession.stop(proc)
            self.fail("the page reported nothing")
        return json.loads(line)

    def close(self, proc, window):
        self.x.close_window(window)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.fail("the host did not end when its window was closed")
        return proc.returncode

    def test_page_checks(self):
        proc = self.start("/?mode=checks")
        window = self.x.wait_window("sizemole")[0]
        report = self.report(proc)
        for name in ("assets", "echo", "slowCallKeepsWindowAlive", "navigationRefused", "openURL"):
            self.assertEqual(report[name], "ok", name)
        # Each burst: two threads, 3000 events each, all of them in order.
        self.assertEqual(report["burstOrdered"], 6000)
        self.assertEqual(report["burstFree"], 6000)
        self.assertEqual(report["errors"], {
            "fail": 'bad "thing"\nhere ✓',
            "unknown": "unknown method NoSuchMethod",
            "openURL": "only http and https addresses can be opened",
        })
        self.assertEqual(report["malformed"], {
            "args": "malformed call: the arguments are not a list",
            "method": "malformed call: no method named",
        })
        html, css, js, missing = ("200 text/html; charset=utf-8", "200 text/css; charset=utf-8",
                                  "200 text/javascript; charset=utf-8", "404 text/plain; charset=utf-8")
        self.assertEqual(report["served"], {
            "/": html, "/index.html?x=1#y": html, "/style.css": css, "/assets/checks.js": js,
            "/assets/../style.css": css, "/nope": missing, "/assets/": missing,
            "/assets/nope.js": missing, "/index.html/": missing,
        })
        self.assertEqual(report["otherHost"], "refused")
        # Only the web addresses reached the browser; file: and javascript: did not.
        deadline = time.monotonic() + 10
        while len(self.x.opened()) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        self.assertEqual(sorted(self.x.opened()),
                         ["http://sizemole.test/from-thread", "https://sizemole.test/from-page"])
        self.assertEqual(self.close(proc, window), 0)
        # Nothing of the page was kept on disk: no cache, storage or cookies
        # (the graphics driver's shader cache is the system's own).
        written = []
        for name in ("home", "cache", "data", "config"):
            for root, dirs, files in os.walk(os.path.join(self.x.tmp, name)):
                written += [os.path.join(root, f) for f in files]
        kept = [p for p in written if "mesa_shader_cache" not in p
                and not p.endswith(("test-browser.desktop", "mimeapps.list"))]
        self.assertEqual(kept, [])

    def test_window(self):
        proc = self.start("/")
        window = self.x.wait_window("sizemole")
        self.assertEqual(len(window), 1, "one window titled sizemole")
        window = window[0]
        self.assertEqual(self.x.geometry(window), (900, 640))
        self.assertIn('"sizemole", "Sizemole"', self.x.property(window, "WM_CLASS"))
        icons = re.findall(r"Icon \((\d+) x (\d+)\)", self.x.property(window, "_NET_WM_ICON"))
        self.assertEqual(icons, [(s, s) for s in ("16", "32", "48", "64", "128")])
        # The test page draws a marker and leaves the rest transparent, so
        # the web view's own background shows around it.
        shot, marker = self.x.wait_color(ACCENT, (0, 0, 300, 100))
        self.assertEqual(marker, (8, 8, 130, 47))
        for point in ((450, 320), (5, 630), (895, 5), (500, 60)):
            self.assertEqual(shot.pixel(*point), BACKGROUND, point)
        # Resizable: the window takes another size.
        self.x.run(["xdotool", "windowsize", "--sync", str(window), "700", "500"])
        self.assertEqual(self.x.geometry(window), (700, 500))
        self.assertEqual(self.close(proc, window), 0)

    def test_folder_picker(self):
        folder = tempfile.mkdtemp(dir=self.x.tmp)
        os.mkdir(os.path.join(folder, "inside"))
        # Settings in a file, to see what GTK keeps of the picker.
        self.x.env["GSETTINGS_BACKEND"] = "keyfile"
        keyfile = os.path.join(self.x.env["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
        for key, expected in (("Return", folder), ("Escape", "")):
            with self.subTest(key=key):
                proc = self.start("/?mode=pick&dir=" + folder)
                window = self.x.wait_window("sizemole")[0]
                # The picker is a second window of the program, over the first.
                dialog = [w for w in self.x.wait_window("sizemole", 2, of_class=True) if w != window][0]
                self.assertEqual(self.x.property(dialog, "WM_TRANSIENT_FOR").split()[-1], hex(window))
                time.sleep(0.5)
                self.x.key(dialog, key)
                self.assertEqual(self.report(proc), {"chosen": expected})
                self.assertEqual(self.close(proc, window), 0)
                # The picker showed hidden files; the user's choosers still do not.
                with open(keyfile) as f:
                    self.assertIn("show-hidden=false", f.read())

    def test_save_dialog(self):
        folder = tempfile.mkdtemp(dir=self.x.tmp)
        with open(os.path.join(folder, "there.csv"), "w") as f:
            f.write("old")
        # Return takes the proposed name in the given folder; a typed name
        # of a file that is there must be confirmed (Escape keeps the dialog
        # open, a second Escape closes it without a choice).
        cases = (
            ("proposed", ["Return"], os.path.join(folder, "sizemole-x.csv")),
            ("closed", ["Escape"], ""),
            ("replace refused", ["ctrl+a", "there.csv", "Return", "Escape", "Escape"], ""),
            ("replace confirmed", ["ctrl+a", "there.csv", "Return", "alt+r"], os.path.join(folder, "there.csv")),
        )
        for name, keys, expected in cases:
            with self.subTest(name):
                proc = self.start("/?mode=save&dir=%s&name=sizemole-x.csv" % folder)
                window = self.x.wait_window("sizemole")[0]
                dialog = self.x.wait_window("Export results")[0]
                self.assertEqual(self.x.property(dialog, "WM_TRANSIENT_FOR").split()[-1], hex(window))
                time.sleep(0.5)
                for key in keys:
                    if key.islower() and "." in key:
                        self.x.run(["xdotool", "type", "--delay", "20", key])
                    else:
                        self.x.key(self.x.windows_of_class("sizemole")[-1], key)
                    time.sleep(0.5)
                self.assertEqual(self.report(proc), {"chosen": expected})
                # The dialog only chooses: the file there is untouched.
                with open(os.path.join(folder, "there.csv")) as f:
                    self.assertEqual(f.read(), "old")
                self.assertEqual(self.close(proc, window), 0)

    def test_dead_web_process_fails_the_run(self):
        proc = self.start("/")
        self.x.wait_window("sizemole")
        # Once the page shows: WebKit itself aborts when its helper dies
        # before it has even started.
        self.assertIsNotNone(self.x.wait_color(ACCENT, (0, 0, 300, 100))[1])
        web = [p for p, name in xsession.children(proc.pid).items() if name.startswith("WebKitWebProces")]
        self.assertEqual(len(web), 1, "one web process")
        os.kill(web[0], 9)
        proc.wait(timeout=15)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("run failed: the page's web process crashed", proc.stderr.read())

    def test_no_display(self):
        env = dict(self.x.env, DISPLAY=":4242")
        out = subprocess.run([HOST, MODULE, PAGE], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 2)
        self.assertEqual(out.stderr, "no shell: cannot open display :4242\n")


if __name__ == "__main__":
    unittest.main()
