"""The screenshot of the program's window for the README: docs/window.png, a
finished search.

Usage: python3 tests/desktop/take_screenshots.py BUILD_DIR [ROOT]
BUILD_DIR is a configured and built tree (it holds sizemole and
tests/gtk-testhooks/libsizemole-gtk.so); ROOT is the folder searched, /usr
by default.
"""
import os
import shutil
import subprocess
import sys
import time

import xsession

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")
SCAN_FILL = (90, 188, 233)


def crop(x, src, box, out):
    subprocess.run(["convert", src, "-crop", "%dx%d+%d+%d" % box, "+repage", out], check=True)


def main():
    build = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) > 2 else "/usr"
    os.makedirs(DOCS, exist_ok=True)
    with xsession.Session() as x:
        bin_dir = os.path.join(x.tmp, "bin")
        os.mkdir(bin_dir)
        shutil.copy(os.path.join(build, "sizemole"), bin_dir)
        shutil.copy(os.path.join(build, "tests", "gtk-testhooks", "libsizemole-gtk.so"), bin_dir)
        dump = os.path.join(x.tmp, "page.txt")
        proc = subprocess.Popen([os.path.join(bin_dir, "sizemole")], env=dict(x.env, SIZEMOLE_TEST_PAGE_DUMP=dump),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = x.wait_window("sizemole")[0]
            _, scan = x.wait_color(SCAN_FILL, (0, 0, 900, 80))
            y = (scan[1] + scan[3]) // 2
            time.sleep(1)
            x.click(60, y)
            x.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            x.type(root)
            x.click((scan[0] + scan[2]) // 2, y)
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                if os.path.exists(dump) and "Done in" in open(dump).read():
                    break
                time.sleep(0.2)
            time.sleep(0.5)
            full = os.path.join(x.tmp, "full.png")
            x.screenshot(full)
            crop(x, full, (900, 640, 0, 0), os.path.join(DOCS, "window.png"))
            x.close_window(window)
            proc.wait(timeout=30)
        finally:
            xsession.stop(proc)


if __name__ == "__main__":
    main()
