#!/usr/bin/env python3
"""Joins the page's script modules (frontend/src) into the one module the
program serves (frontend/dist/assets/app.js).

The modules import each other with single-line relative imports
(`import { a, b } from "./x.js";`). Starting from main.js, each module is
written once, after the modules it imports, without its import lines; its
exports stay (the joined file is itself a module). Names at the top level
of the modules therefore share one scope: a clash fails the join.

  scripts/join_page.py           writes frontend/dist/assets/app.js
  scripts/join_page.py --check   exits 1 when that file is not up to date
"""
import pathlib
import re
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
SRC = REPO / "frontend" / "src"
OUT = REPO / "frontend" / "dist" / "assets" / "app.js"

IMPORT = re.compile(r'^import\s*\{([^}]*)\}\s*from\s*"\./([A-Za-z0-9_-]+\.js)";\s*$')
TOP_NAME = re.compile(r"^(?:export\s+)?(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)")


def fail(message):
    sys.exit(f"join_page.py: {message}")


def join():
    order, seen, active = [], set(), []

    def visit(name):
        if name in seen:
            return
        if name in active:
            fail("import cycle: " + " -> ".join(active + [name]))
        active.append(name)
        path = SRC / name
        if not path.is_file():
            fail(f"{active[-2] if len(active) > 1 else 'main'} imports {name}, which is missing")
        body = []
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            match = IMPORT.match(line)
            if match:
                visit(match.group(2))
            elif re.match(r"^\s*import[\s{*]", line) or re.match(r"^\s*export\s+(default|\*|\{)", line):
                fail(f"{name}:{number}: only single-line named imports of ./*.js and inline exports are joined")
            else:
                body.append(line)
        active.pop()
        seen.add(name)
        order.append((name, "\n".join(body).strip("\n")))

    visit("main.js")
    unused = sorted(p.name for p in SRC.glob("*.js") if p.name not in seen)
    if unused:
        fail("not imported from main.js: " + ", ".join(unused))

    names = {}
    for module, body in order:
        for line in body.split("\n"):
            match = TOP_NAME.match(line)
            if match:
                if match.group(1) in names:
                    fail(f"{match.group(1)} is declared in both {names[match.group(1)]} and {module}")
                names[match.group(1)] = module

    parts = ["// Joined by scripts/join_page.py from frontend/src; edit the modules there.\n"]
    for module, body in order:
        parts.append(f"\n// --- {module}\n\n{body}\n")
    return "".join(parts)


def main():
    text = join()
    if sys.argv[1:] == ["--check"]:
        current = OUT.read_text(encoding="utf-8") if OUT.exists() else None
        if current != text:
            fail(f"{OUT.relative_to(REPO)} is not the join of frontend/src: run scripts/join_page.py")
        return
    if sys.argv[1:]:
        fail("usage: join_page.py [--check]")
    OUT.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
