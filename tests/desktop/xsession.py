"""A private X server for window tests, and what the tests do with it.

Each Session starts its own Xvfb (the server picks a free display number
itself, so tests may run side by side), with a home and XDG folders of its
own in a temporary folder, and a stand-in web browser that records the
addresses it is asked to open.
"""
import ctypes
import os
import queue
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

SCREEN = (1280, 800)


class Session:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="sizemole-x-")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % SCREEN,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = self._environment()
        self.opened_log = os.path.join(self.tmp, "opened.txt")
        self._install_browser()

    def _environment(self):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        for name in ("home", "cache", "data", "config", "runtime"):
            os.makedirs(os.path.join(self.tmp, name), mode=0o700)
        env.update({
            "DISPLAY": self.display,
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",  # no accessibility bus on a test server
            "LANG": "C.UTF-8",
        })
        return env

    def _install_browser(self):
        """The default handler of web addresses (and of the schemes and file
        types that must never be opened) writes each address to opened_log."""
        script = os.path.join(self.tmp, "browser.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_log)
        os.chmod(script, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/javascript",
                 "x-scheme-handler/file", "text/plain", "inode/directory"]
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=test browser\nExec=%s %%u\n"
                    "MimeType=%s;\n" % (script, ";".join(types)))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join("%s=test-browser.desktop\n" % t for t in types))

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def run(self, args, **kw):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30, **kw)

    # Windows -----------------------------------------------------------

    def windows(self, name=None):
        """Ids of the mapped windows, those named `name` (exactly) when given."""
        args = ["xdotool", "search", "--onlyvisible"]
        args += ["--name", "^%s$" % re.escape(name)] if name is not None else ["--name", ".*"]
        out = self.run(args).stdout
        return [int(w) for w in out.split()]

    def windows_of_class(self, name):
        """Ids of the mapped top-level windows whose class is `name`."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--class", "^%s$" % re.escape(name)]).stdout
        return [int(w) for w in out.split()]

    def wait_window(self, name, count=1, timeout=60, of_class=False):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows_of_class(name) if of_class else self.windows(name)
            if len(found) >= count:
                return found
            time.sleep(0.1)
        raise AssertionError("no window named %r appeared" % name)

    def geometry(self, window):
        out = self.run(["xdotool", "getwindowgeometry", str(window)]).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def property(self, window, name):
        return self.run(["xprop", "-id", str(window), name]).stdout

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does
        (WM_DELETE_WINDOW); there is no window manager on the test server."""
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        dpy = x.XOpenDisplay(self.display.encode())
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = window
        ev.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x.XFlush(dpy)
        x.XCloseDisplay(dpy)

    def key(self, window, *keys):
        self.run(["xdotool", "windowfocus", "--sync", str(window)])
        self.run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def click(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    # Pictures ----------------------------------------------------------

    def screenshot(self, path=None):
        """The whole screen as a Picture; also saved as a PNG at `path`."""
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                             capture_output=True, check=True, timeout=30).stdout
        if path:
            subprocess.run(["convert", "-size", "%dx%d" % SCREEN, "-depth", "8", "rgb:-", path],
                           input=raw, check=True, timeout=30)
        return Picture(raw, *SCREEN)


    def wait_color(self, color, box, timeout=60):
        """Waits until `color` shows inside `box`; returns the last screenshot
        and the bounding box of that colour (None when it never showed)."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot()
            found = shot.find(color, box)
            if found or time.monotonic() > deadline:
                return shot, found
            time.sleep(0.2)


class Picture:
    def __init__(self, raw, width, height):
        self.raw, self.width, self.height = raw, width, height

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])

    def find(self, color, box=None, tolerance=8):
        """Bounding box (x0, y0, x1, y1) of the pixels near `color` inside
        `box`, or None."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        found = None
        for y in range(y0, y1):
            row = self.raw[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for i in range(0, len(row), 3):
                if all(abs(row[i + c] - color[c]) <= tolerance for c in range(3)):
                    x = x0 + i // 3
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
        return tuple(found) if found else None


def read_line(stream, prefix, timeout=120):
    """The first line from `stream` that starts with `prefix` (without it),
    or None when none came within `timeout` seconds or the stream ended."""
    found = queue.Queue()

    def reader():
        try:
            for line in stream:
                if line.startswith(prefix):
                    found.put(line[len(prefix):])
                    return
        except (ValueError, OSError):  # closed under it
            pass
        found.put(None)

    threading.Thread(target=reader, daemon=True).start()
    try:
        return found.get(timeout=timeout)
    except queue.Empty:
        return None


def children(pid):
    """The process ids of the children of `pid`, by name."""
    out = subprocess.run(["ps", "--ppid", str(pid), "-o", "pid=,comm="], capture_output=True,
                         text=True).stdout
    return {int(p): name for p, name in (line.split(None, 1) for line in out.splitlines())}


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    for stream in (proc.stdout, proc.stderr):
        if stream:
            stream.close()
