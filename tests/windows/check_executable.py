#!/usr/bin/env python3
"""Checks the built sizemole.exe as Windows sees it, without running it.

- It imports only DLLs that come with Windows (the C++ runtime, libgcc and
  winpthreads are linked in), and at start only KERNEL32 and msvcrt: the
  DLLs of the desktop face are delay-loaded, and a DLL that someone adds to
  the program must be one of the two lists below.
- It is stripped: no symbol table, no debug sections.
- Its icon group holds six PNG images of 256, 128, 64, 48, 32 and 16 px.
- Its version block carries file and product version 1.1.0.0, the
  description, the product name and the copyright notice.
- Its manifest is the one in src/resources, word for word.

Usage: tests/windows/check_executable.py SIZEMOLE.EXE SOURCE_DIR
Needs wrestool (icoutils). Exits 0 when every check passes, 1 otherwise.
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

# What the command line loads when it starts, and what only the desktop
# face loads, at its first use (cmake/delay_imports.cmake).
START_DLLS = {"kernel32.dll", "msvcrt.dll"}
DELAYED_DLLS = {"advapi32.dll", "bcrypt.dll", "mswsock.dll", "ole32.dll", "shell32.dll",
                "shlwapi.dll", "user32.dll", "ws2_32.dll"}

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


class PE:
    """The headers of a PE32+ image, enough to read its delay-load imports."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        assert self.data[pe:pe + 4] == b"PE\0\0", "not a PE image"
        coff = pe + 4
        _, sections, _, self.symbol_table, self.symbols, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", self.data, coff)
        optional = coff + 20
        assert struct.unpack_from("<H", self.data, optional)[0] == 0x20B, "not PE32+"
        self.directories = optional + 112
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = self.data[at:at + 8].rstrip(b"\0").decode()
            size, rva, raw_size, raw = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append((name, rva, max(size, raw_size), raw))

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA %#x is in no section" % rva)

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def dll_names(self, directory, entry_size, name_at):
        """The DLL names of an import table: its entries until an empty one."""
        rva, _ = self.directory(directory)
        names = []
        at = self.offset(rva) if rva else None
        while at is not None:
            name = struct.unpack_from("<I", self.data, at + name_at)[0]
            if name == 0:
                break
            names.append(self.text(name))
            at += entry_size
        return names

    def imported_dlls(self):
        return self.dll_names(1, 20, 12)  # IMAGE_IMPORT_DESCRIPTOR.Name

    def delayed_dlls(self):
        """The DLLs of the delay-load descriptors (ImgDelayDescr). GNU ld
        leaves the image's delay-import directory empty, so they are found
        by their shape: RVA attributes (1), then the RVAs of the DLL's name,
        its module handle, its address and its name table, all inside the
        image, the name one of a DLL."""
        names = []
        for _, start, size, raw in self.sections:
            block = self.data[raw:raw + size]
            for at in range(0, len(block) - 31, 4):
                attributes, name, module, iat, int_ = struct.unpack_from("<IIIII", block, at)
                if attributes != 1 or not all(map(self.inside, (name, module, iat, int_))):
                    continue
                try:
                    dll = self.text(name)
                except (ValueError, UnicodeDecodeError):
                    continue
                if re.fullmatch(r"[A-Za-z0-9_.-]+\.dll", dll, re.I) and dll not in names:
                    names.append(dll)
        return names

    def inside(self, rva):
        return any(start <= rva < start + size for _, start, size, _ in self.sections)


def main():
    exe, source = sys.argv[1], sys.argv[2]

    image = PE(exe)
    dlls = image.imported_dlls()
    check(bool(dlls), "imports at start: " + ", ".join(dlls))
    for dll in dlls:
        check(dll.lower() in START_DLLS, dll + " is one the command line needs")
    delayed = image.delayed_dlls()
    check(bool(delayed), "imports at first use: " + ", ".join(delayed))
    for dll in delayed:
        check(dll.lower() in DELAYED_DLLS, dll + " is one of the desktop face's")
    for dll in dlls + delayed:
        check(dll.lower() in SYSTEM_DLLS, dll + " comes with Windows")
    check(image.symbols == 0 and image.symbol_table == 0, "no symbol table")
    # Long section names ("/4") point into the symbols' string table.
    debug = [name for name, _, _, _ in image.sections if name.startswith((".debug", "/"))]
    check(not debug, "no debug sections (%s)" % ", ".join(debug))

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
