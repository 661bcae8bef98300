"""The program's own window under Xvfb: sizemole started without arguments.

The executable is copied into a temporary folder beside a build of the window
module that carries the page-dump test hook (page_dump_hook.cpp), so the test
can read what the page shows; the released module has no such hook. Run by
ctest with SIZEMOLE_EXE, SIZEMOLE_GTK_TEST_MODULE and SIZEMOLE_GTK_MODULE.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import xsession

EXE = os.environ.get("SIZEMOLE_EXE", "")
TEST_MODULE = os.environ.get("SIZEMOLE_GTK_TEST_MODULE", "")

BACKGROUND = (32, 32, 32)
# The Scan button: the accent at 0.9 over the page background.
SCAN_FILL = (90, 188, 233)
SEARCH_BAR = (0, 0, 900, 80)

# Run in the page by the test hook: once a search has ended and the page
# offers its results for export, chooses CSV in the page's Export control,
# as the user would with the pointer.
EXPORT_SCRIPT = r"""
(function install() {
  // The page's module may run after the load has finished.
  const bridge = window.__sizemole;
  const button = document.getElementById("export");
  if (!bridge || !button) return setTimeout(install, 50);
  // A search's end reaches the page here, before the page has taken it in;
  // the control is offered once it has.
  let ended = false;
  const event = bridge.event.bind(bridge);
  bridge.event = (name, payload) => {
    event(name, payload);
    if (name === "search-done" && !payload.error) ended = true;
  };
  setInterval(() => {
    if (!ended || button.disabled) return;
    ended = false;
    button.click();
    document.querySelector('#export-menu [data-format="csv"]').click();
  }, 50);
})();
"""


def luminance(rgb):
    """The relative luminance of an sRGB colour (WCAG)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


@unittest.skipUnless(EXE and TEST_MODULE, "needs the paths that ctest passes")
class GtkProgramTest(unittest.TestCase):
    def setUp(self):
        self.x = xsession.Session()
        self.addCleanup(self.x.close)
        self.bin = os.path.join(self.x.tmp, "bin")
        os.mkdir(self.bin)
        shutil.copy(EXE, self.bin)
        shutil.copy(TEST_MODULE, self.bin)
        self.dump = os.path.join(self.x.tmp, "page.txt")

    def start(self, env=None, script=None):
        env = dict(env or self.x.env, SIZEMOLE_TEST_PAGE_DUMP=self.dump)
        if script is not None:
            path = os.path.join(self.x.tmp, "page-script.js")
            with open(path, "w") as f:
                f.write(script)
            env["SIZEMOLE_TEST_PAGE_SCRIPT"] = path
        proc = subprocess.Popen([os.path.join(self.bin, "sizemole")], env=env, text=True,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(xsession.stop, proc)
        return proc

    def page_text(self):
        try:
            with open(self.dump) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_text(self, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.page_text()
            if re.search(pattern, text):
                return text
            time.sleep(0.1)
        self.fail("the page never showed %r; it shows:\n%s" % (pattern, self.page_text()))

    def ready_window(self, proc):
        """The main window, once the page is up, and the Scan button's box."""
        window = self.x.wait_window("sizemole")
        self.assertEqual(len(window), 1, "one window titled sizemole")
        self.wait_text(r"Ready\.")
        shot, scan = self.x.wait_color(SCAN_FILL, SEARCH_BAR)
        self.assertIsNotNone(scan, "no Scan button in the accent colour")
        return window[0], shot, scan

    def scan(self, scan_box, root):
        """Types `root` into the root field and clicks Scan."""
        y = (scan_box[1] + scan_box[3]) // 2
        for _ in range(3):
            self.x.click(60, y)  # the root field starts at the left of the search bar
            self.x.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            self.x.type(root)
            # Typed into the field, not lost on a page still settling?
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and ("\nroot=%s\n" % root) not in self.page_text():
                time.sleep(0.1)
            if ("\nroot=%s\n" % root) in self.page_text():
                break
        else:
            self.fail("the root field does not take %r: %s" % (root, self.page_text()))
        self.x.click((scan_box[0] + scan_box[2]) // 2, y)

    def test_window_shows_the_page(self):
        proc = self.start()
        window, shot, scan = self.ready_window(proc)
        self.assertEqual(self.x.geometry(window), (900, 640))
        # The page's background around the controls, the Scan button left
        # of the centre of the search bar.
        for point in ((5, 5), (450, 3), (895, 635), (5, 320)):
            self.assertEqual(shot.pixel(*point), BACKGROUND, point)
        self.assertLess(scan[2], 600)
        self.assertGreater(scan[3] - scan[1], 20)
        # The footer came from the service.
        self.wait_text(r"sizemole 1\.1\.0 · © ")
        self.x.close_window(window)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_unticked_check_boxes_stand_out_from_their_card(self):
        proc = self.start()
        window, _, _ = self.ready_window(proc)
        text = self.wait_text(r"--- boxes\n(.|\n)*follow=\d+")
        boxes = dict((name, tuple(map(int, box.split(","))))
                     for name, box in re.findall(r"^(dirs|follow)=([\d,]+)$", text, re.M))
        self.assertEqual(sorted(boxes), ["dirs", "follow"], text)
        shot = self.x.screenshot()
        for name, (left, top, width, height) in boxes.items():
            with self.subTest(name):
                self.assertGreaterEqual(min(width, height), 12, boxes)
                # The card around the box, a few pixels above it, and the
                # brightest pixel of the box's own edge.
                card = luminance(shot.pixel(left + width // 2, top - 4))
                edge = max(luminance(shot.pixel(x, y))
                           for x in range(left, left + width) for y in range(top, top + height)
                           if x in (left, left + width - 1) or y in (top, top + height - 1))
                ratio = (max(card, edge) + 0.05) / (min(card, edge) + 0.05)
                self.assertGreaterEqual(ratio, 3.0, "%s: %.2f:1" % (name, ratio))
        self.x.close_window(window)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_scan_reaches_the_result_list(self):
        tree = tempfile.mkdtemp(dir=self.x.tmp)
        for name, size in (("big.bin", 5 << 20), ("middle.bin", 2 << 20), ("small.txt", 1000)):
            with open(os.path.join(tree, name), "wb") as f:
                f.truncate(size)
        proc = self.start()
        window, _, scan = self.ready_window(proc)
        self.scan(scan, tree)
        self.wait_text(r"Done in ")
        # The rows may be laid out a moment after the status says done.
        text = self.wait_text(r"small\.txt")
        rows = re.findall(r"(big\.bin|middle\.bin|small\.txt)\s+([\d.]+ [KM]?B)", text)
        self.assertEqual(rows, [("big.bin", "5.0 MB"), ("middle.bin", "2.0 MB"), ("small.txt", "1000 B")],
                         text)
        self.assertIn("top 3", text)
        self.x.close_window(window)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_export_is_saved_where_the_dialog_says(self):
        tree = tempfile.mkdtemp(dir=self.x.tmp)
        for name, size in (("big.iso", 5 << 20), ("a,b \"quoted\".txt", 2000), ("sub/small", 10),
                           ("other/x", 20)):
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.truncate(size)
        out = os.path.join(self.x.tmp, "exports", "found.csv")
        os.mkdir(os.path.dirname(out))
        proc = self.start(script=EXPORT_SCRIPT)
        window, _, scan = self.ready_window(proc)
        # A path typed into the dialog's name field; then, for searches of
        # other roots (so that the page surely starts them), a dialog closed
        # without a choice, which writes nothing and says nothing, and a
        # place where no file can be written, which the page reports.
        steps = [(tree, ["ctrl+a", out, "Return"], r"Saved: " + re.escape(out)),
                 (os.path.join(tree, "sub"), ["Escape"], None)]
        # A folder that cannot be written: a read-only file system mounted
        # for the test, where the machine lets it (root reads and writes
        # through every access right).
        locked = os.path.join(self.x.tmp, "locked")
        os.mkdir(locked)
        unwritable = os.path.join(locked, "found.csv")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", locked],
                          capture_output=True).returncode == 0:
            self.addCleanup(subprocess.run, ["umount", locked])
            steps.append((os.path.join(tree, "other"), ["ctrl+a", unwritable, "Return"],
                          r"Could not export: .*read-only file system"))
        for root, keys, said in steps:
            with self.subTest(root=root):
                self.scan(scan, root)
                dialog = self.x.wait_window("Export results")[0]
                self.assertEqual(self.x.property(dialog, "WM_TRANSIENT_FOR").split()[-1], hex(window))
                time.sleep(0.5)
                for key in keys:
                    if key.startswith("/"):
                        self.x.type(key)
                    else:
                        self.x.key(dialog, key)
                deadline = time.monotonic() + 10
                while self.x.windows("Export results") and time.monotonic() < deadline:
                    time.sleep(0.1)
                if said:
                    self.wait_text(said)
                else:
                    time.sleep(1)
                    self.assertNotRegex(self.page_text(), r"Saved: |Could not export")
        # The bytes the command line writes for the same search.
        cli = subprocess.run([EXE, "-csv", "-quiet", tree], capture_output=True, timeout=60)
        self.assertEqual(cli.returncode, 0, cli.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), cli.stdout)
        self.assertEqual(os.listdir(os.path.dirname(out)), ["found.csv"])
        self.assertFalse(os.path.exists(unwritable))
        self.x.close_window(window)
        self.assertEqual(proc.wait(timeout=30), 0)

    def test_closing_during_a_scan_ends_with_status_0(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                proc = self.start()
                window, _, scan = self.ready_window(proc)
                self.scan(scan, "/")
                text = self.wait_text(r"Scanning…|Scanned ")
                self.assertNotIn("Done in", text, "the walk of / ended before the window closed")
                self.x.close_window(window)
                self.assertEqual(proc.wait(timeout=30), 0)
                self.assertEqual(proc.stderr.read(), "")

    def test_failing_run_ends_with_a_dated_line(self):
        proc = self.start()
        self.ready_window(proc)
        web = [p for p, name in xsession.children(proc.pid).items() if name.startswith("WebKitWebProces")]
        self.assertEqual(len(web), 1)
        os.kill(web[0], signal.SIGKILL)
        self.assertEqual(proc.wait(timeout=30), 1)
        line = proc.stderr.read()
        m = re.fullmatch(r"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) the page's web process crashed\n", line)
        self.assertIsNotNone(m, line)
        # Local time, to the minute (the test may straddle a minute).
        now = time.time()
        self.assertIn(m.group(1)[:16], {time.strftime("%Y/%m/%d %H:%M", time.localtime(t))
                                        for t in (now - 60, now)})

    def test_browser_shell_when_no_window_can_be_had(self):
        cases = (
            ("no display", dict(self.x.env, DISPLAY=":4242"), "cannot open display :4242"),
            ("no module", self.x.env, "no window module: libsizemole-gtk.so is neither beside"),
        )
        for name, env, reason in cases:
            with self.subTest(name):
                if name == "no module":
                    os.remove(os.path.join(self.bin, "libsizemole-gtk.so"))
                proc = self.start(env)
                first = xsession.read_line(proc.stderr, "sizemole: ", timeout=60)
                self.assertIsNotNone(first)
                self.assertIn(reason, first)
                url = xsession.read_line(proc.stderr, "sizemole: the search page is at ", timeout=60)
                self.assertIsNotNone(url, "the browser shell did not start")
                self.assertTrue(url.startswith("http://127.0.0.1:"), url)
                proc.send_signal(signal.SIGINT)
                proc.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
