#!/usr/bin/env python3
"""Checks the built sizemole.exe as Windows sees it, without running it.

- It imports only DLLs that come with Windows (the C++ runtime, libgcc and
  winpthreads are linked in).
- Its icon group holds six PNG images of 256, 128, 64, 48, 32 and 16 px.
- Its version block carries file and product version 1.1.0.0, the
  description, the product name and the copyright notice.
- Its manifest is the one in src/resources, word for word.

Usage: tests/windows/check_executable.py SIZEMOLE.EXE SOURCE_DIR
Needs x86_64-w64-mingw32-objdump (binutils-mingw-w64) and wrestool
(icoutils). Exits 0 when every check passes, 1 otherwise.
"""
import re
import struct
import subprocess
import sys

# DLLs that every Windows from 7 on has in its system directory.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "advapi32.dll", "ole32.dll",
    "oleaut32.dll", "ws2_32.dll", "mswsock.dll", "shlwapi.dll", "gdi32.dll", "comdlg32.dll",
    "bcrypt.dll", "crypt32.dll", "version.dll", "uuid.dll", "comctl32.dll", "dwmapi.dll",
}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(*args, binary=False):
    return subprocess.run(args, check=True, capture_output=True, text=not binary).stdout


def version_strings(block):
    """The string values of a VS_VERSIONINFO block (UTF-16), by key."""
    values = {}

    def walk(data, offset, end):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", data, offset)
            if length == 0:
                break
            key_start = offset + 6
            key_end = data.index(b"\0\0", key_start)
            while (key_end - key_start) % 2:
                key_end = data.index(b"\0\0", key_end + 1)
            key = data[key_start:key_end].decode("utf-16-le")
            value_start = (key_end + 2 + 3) & ~3
            if kind == 1 and value_length:
                raw = data[value_start:value_start + value_length * 2]
                values[key] = raw.decode("utf-16-le").rstrip("\0")
                children = (value_start + value_length * 2 + 3) & ~3
            else:
                children = (value_start + value_length + 3) & ~3
            walk(data, children, offset + length)
            offset = (offset + length + 3) & ~3

    walk(block, 0, len(block))
    return values


def main():
    exe, source = sys.argv[1], sys.argv[2]

    dlls = re.findall(r"DLL Name: (\S+)", run("x86_64-w64-mingw32-objdump", "-p", exe))
    check(bool(dlls), "imports: " + ", ".join(dlls))
    for dll in dlls:
        check(dll.lower() in SYSTEM_DLLS, dll + " comes with Windows")

    listing = run("wrestool", "-l", exe)
    groups = re.findall(r"--type=14 --name=(\S+)", listing)
    check(groups == ["1"], "one icon group, named 1")
    ico = run("wrestool", "-x", "--type=14", exe, binary=True)
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    check(kind == 1 and count == 6, "the icon group holds six images")
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        sizes.append(width or 256)
        check(width == height and bits == 32, "image %d is square, 32 bits" % (i + 1))
        check(ico[offset:offset + 8] == b"\x89PNG\r\n\x1a\n", "image %d is a PNG" % (i + 1))
    check(sizes == [256, 128, 64, 48, 32, 16], "image sizes %s" % sizes)

    version = run("wrestool", "-x", "--raw", "--type=16", exe, binary=True)
    fixed = version.index(struct.pack("<I", 0xFEEF04BD))
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", version, fixed + 8)
    check((file_ms, file_ls) == (0x00010001, 0) and (product_ms, product_ls) == (0x00010001, 0),
          "fixed file and product version 1.1.0.0")
    strings = version_strings(version)
    product = open(source + "/src/product.h", encoding="utf-8").read()
    copyright_notice = re.search(r'#define SIZEMOLE_COPYRIGHT "([^"]*)"', product).group(1)
    want = {
        "FileDescription": "sizemole - biggest files and directories (CLI + GUI)",
        "FileVersion": "1.1.0.0",
        "ProductVersion": "1.1.0.0",
        "ProductName": "sizemole",
        "OriginalFilename": "sizemole.exe",
        "LegalCopyright": copyright_notice,
    }
    for key, value in want.items():
        check(strings.get(key) == value, "%s is %r (got %r)" % (key, value, strings.get(key)))

    manifest = run("wrestool", "-x", "--raw", "--type=24", exe, binary=True).decode("utf-8")
    expected = open(source + "/src/resources/sizemole.exe.manifest", encoding="utf-8").read()
    check(manifest == expected, "the manifest is src/resources/sizemole.exe.manifest")
    for text in ['level="asInvoker"', ">PerMonitorV2, System<", "<dpiAware", ">true</longPathAware>",
                 ">UTF-8</activeCodePage>", 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
                 "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"]:
        check(text in manifest, "the manifest declares " + text)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
