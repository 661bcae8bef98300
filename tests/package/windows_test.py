"""The Windows installer and the portable zip under Wine, in a Wine prefix
of their own: a silent per-user install, its files, Start menu shortcut
and uninstall registration, the installed program scanning, the optional
PATH entry, and a silent uninstall that leaves nothing behind.

Run by scripts/test.sh with SIZEMOLE_SETUP, SIZEMOLE_ZIP and
SIZEMOLE_WINEPREFIX (a folder for the prefix, made afresh).
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

SETUP = os.environ.get("SIZEMOLE_SETUP", "")
ZIP = os.environ.get("SIZEMOLE_ZIP", "")
PREFIX = os.environ.get("SIZEMOLE_WINEPREFIX", "")
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run.sh")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\sizemole"
VERSION = "1.1.0"


def wine_env():
    return dict(os.environ, WINEPREFIX=os.path.abspath(PREFIX))


def wine(*args, check=True, timeout=300):
    """Runs a Windows program until it ends. Its output goes through files:
    the helper processes that Wine starts beside it live on with the server
    and would hold a pipe open."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        code = subprocess.run([WINE_RUN] + list(args), env=wine_env(), stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=stderr, timeout=timeout).returncode
        stdout.seek(0)
        stderr.seek(0)
        out = subprocess.CompletedProcess(args, code, stdout.read(), stderr.read())
    if check and out.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (args, out.returncode, out.stderr.decode(errors="replace")))
    return out


def reg_values(key):
    """The values of a registry key as {name: (type, data)}, or None when the
    key is missing."""
    out = wine("reg", "query", key, check=False)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.decode("utf-8", errors="replace").splitlines():
        m = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}(.*?)\r?$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def user_path():
    values = reg_values(r"HKCU\Environment") or {}
    return values.get("Path")


def set_user_path(value):
    if value is None:
        wine("reg", "delete", r"HKCU\Environment", "/v", "Path", "/f", check=False)
    else:
        wine("reg", "add", r"HKCU\Environment", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", value, "/f")


def profile(*parts):
    """A path under the prefix's user profile folder."""
    found = [d for d in glob.glob(os.path.join(PREFIX, "drive_c", "users", "*"))
             if os.path.isdir(os.path.join(d, "AppData"))]
    assert len(found) == 1, found
    return os.path.join(found[0], *parts)


def install_dir():
    return profile("AppData", "Local", "Programs", "sizemole")


def shortcut():
    return profile("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "sizemole.lnk")


def read_shortcut(path):
    """The target path and the string data (name, working folder, arguments,
    icon location) of a shell link (.lnk) file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x4c\0\0\0", "not a shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & 0x1:  # an item id list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # link info with the local base path
        size, header, info_flags, _, base = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 0x1:
            end = data.index(b"\0", pos + base)
            target = data[pos + base:end].decode("latin-1")
        pos += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            n = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if flags & 0x80:
                strings[name] = data[pos:pos + 2 * n].decode("utf-16-le")
                pos += 2 * n
            else:
                strings[name] = data[pos:pos + n].decode("latin-1")
                pos += n
    # Some writers count a final NUL in a string's length.
    return target, {k: v.rstrip("\0") for k, v in strings.items()}


@unittest.skipUnless(SETUP and ZIP and PREFIX, "needs the paths that scripts/test.sh passes")
class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=wine_env(), capture_output=True)
        shutil.rmtree(PREFIX, ignore_errors=True)
        shutil.rmtree(PREFIX + "-home", ignore_errors=True)
        wine("wineboot", "--init")
        # One server for all the test's programs, rather than one each (after
        # the one that made the prefix has gone).
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=wine_env(), timeout=300)
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], env=wine_env(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.windows_dir = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.decode().strip()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=wine_env(), capture_output=True)

    def uninstall(self):
        """Runs the registered quiet uninstall command and waits for it: it
        hands its work to a copy of itself and returns at once."""
        values = reg_values(UNINSTALL_KEY)
        command = values["QuietUninstallString"][1]
        m = re.fullmatch(r'"([^"]+)" /S', command)
        self.assertIsNotNone(m, command)
        wine(m.group(1), "/S")
        uninstaller = os.path.join(install_dir(), "uninstall.exe")
        deadline = time.monotonic() + 120
        while os.path.exists(uninstaller) and time.monotonic() < deadline:
            time.sleep(0.2)
        # Its last steps (the shortcut, the registry) come after the files.
        while time.monotonic() < deadline:
            if not os.path.exists(shortcut()) and reg_values(UNINSTALL_KEY) is None:
                break
            time.sleep(0.5)

    def test_silent_install_then_uninstall(self):
        wine(SETUP, "/S")
        folder = install_dir()
        self.assertEqual(sorted(os.listdir(folder)), ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
                                                      "sizemole.exe", "uninstall.exe"])
        windows_folder = self.windows_dir + r"\Programs\sizemole"

        # The Start menu entry starts the installed program, with its icon.
        target, strings = read_shortcut(shortcut())
        exe = windows_folder + r"\sizemole.exe"
        self.assertEqual((target or "").lower(), exe.lower())
        self.assertEqual(strings.get("icon", "").lower(), exe.lower())

        values = reg_values(UNINSTALL_KEY)
        self.assertEqual(values["DisplayName"], ("REG_SZ", "sizemole"))
        self.assertEqual(values["DisplayVersion"], ("REG_SZ", VERSION))
        self.assertEqual(values["Publisher"], ("REG_SZ", "the sizemole developers"))
        self.assertEqual(values["DisplayIcon"], ("REG_SZ", exe + ",0"))
        self.assertEqual(values["UninstallString"], ("REG_SZ", '"%s\\uninstall.exe"' % windows_folder))
        self.assertEqual(values["QuietUninstallString"],
                         ("REG_SZ", '"%s\\uninstall.exe" /S' % windows_folder))
        kind, size = values["EstimatedSize"]
        self.assertEqual(kind, "REG_DWORD")
        # In KiB, about the size of what was installed.
        installed = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)) // 1024
        self.assertLessEqual(abs(int(size, 16) - installed), installed // 10 + 8)
        self.assertIsNone(user_path())  # no PATH entry unless asked for

        # The installed program scans.
        out = wine(exe, "-n", "3", r"C:\windows")
        self.assertEqual(len(out.stdout.splitlines()), 3, out.stdout)
        self.assertIn(b"3 results in ", out.stderr)

        self.uninstall()
        self.assertFalse(os.path.exists(folder))
        self.assertFalse(os.path.exists(shortcut()))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_uninstall_keeps_files_it_did_not_install(self):
        wine(SETUP, "/S")
        mine = os.path.join(install_dir(), "notes.txt")
        with open(mine, "w") as f:
            f.write("mine\n")
        self.uninstall()
        self.assertEqual(os.listdir(install_dir()), ["notes.txt"])
        shutil.rmtree(install_dir())

    def test_path_entry(self):
        # The user's PATH before, and what the install with /ADDTOPATH makes
        # of it (INSTDIR standing for the install folder); the uninstall
        # gives back what was there.
        long_path = ";".join(r"C:\tools\%03d" % i for i in range(100))  # over NSIS's 1,024 characters
        cases = [
            (None, "INSTDIR", None),
            (r"C:\tools;%USERPROFILE%\bin", r"C:\tools;%USERPROFILE%\bin;INSTDIR", r"C:\tools;%USERPROFILE%\bin"),
            ("C:\\tools;", r"C:\tools;INSTDIR", r"C:\tools"),
            ("INSTDIR", "INSTDIR", "INSTDIR"),  # put there by the user: stays theirs
            (long_path, long_path, long_path),  # too long to change safely: left alone
        ]
        folder = self.windows_dir + r"\Programs\sizemole"
        for before, installed, after in cases:
            with self.subTest(before=(before or "")[:40]):
                sub = lambda v: None if v is None else v.replace("INSTDIR", folder)
                set_user_path(sub(before))
                wine(SETUP, "/S", "/ADDTOPATH")
                got = user_path()
                self.assertEqual(got and got[1], sub(installed))
                if got:
                    self.assertEqual(got[0], "REG_EXPAND_SZ")
                self.uninstall()
                got = user_path()
                self.assertEqual(got and got[1], sub(after))
        set_user_path(None)

    def test_asks_for_no_administrator_rights(self):
        out = subprocess.run(["wrestool", "-x", "--raw", "--type=24", SETUP], capture_output=True, check=True)
        self.assertIn(b'level="asInvoker"', out.stdout)

    def test_portable_zip(self):
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual(sorted(z.namelist()),
                             ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "sizemole.exe"])
            readme = z.read("README.txt")
            self.assertTrue(readme.startswith(b"# sizemole\r\n"))
            self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))
            self.assertIn(b"MIT License", z.read("LICENSE.txt"))
            self.assertIn(b"nlohmann", z.read("THIRD-PARTY-NOTICES.txt"))
            folder = tempfile.mkdtemp(prefix="sizemole-zip-", dir=PREFIX)
            self.addCleanup(shutil.rmtree, folder)
            z.extractall(folder)
        out = wine(os.path.join(folder, "sizemole.exe"), "-version")
        self.assertRegex(out.stdout.decode(), r"^sizemole %s - " % re.escape(VERSION))


if __name__ == "__main__":
    unittest.main()
