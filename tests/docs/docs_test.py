"""The man page and the shell completions that the build writes from the
option table, checked against the program's own --help and with the tools
and shells themselves.

Run by ctest with SIZEMOLE_EXE (the program) and SIZEMOLE_DOCS_DIR (the
folder with sizemole.1, sizemole.bash, _sizemole and sizemole.fish).
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

EXE = os.environ.get("SIZEMOLE_EXE", "")
DOCS = os.environ.get("SIZEMOLE_DOCS_DIR", "")
HERE = os.path.dirname(os.path.abspath(__file__))


def manual_entries():
    """The --help manual's entries (options and the root) in order, as pairs
    of the term and its description with the lines joined."""
    out = subprocess.run([EXE, "--help"], capture_output=True, text=True, check=True).stdout
    entries, open_entry = [], None
    for line in out.splitlines():
        if line.startswith("    ") and len(line) > 24 and line[4] in "-[" and line[23] == " ":
            open_entry = [line[4:24].strip(), line[24:]]
            entries.append(open_entry)
        elif open_entry and line.startswith(" " * 24) and line[24] != " ":
            open_entry[1] += " " + line[24:]
        else:
            open_entry = None
    return [tuple(e) for e in entries]


def option_names(entries):
    """The option spellings of the manual's terms: -n, -h, --help, ..."""
    return [w.rstrip(",") for term, _ in entries for w in term.split() if w.startswith("-")]


def squeeze(text):
    return " ".join(text.split())


@unittest.skipUnless(EXE and DOCS, "needs the paths that ctest passes")
class ManPageTest(unittest.TestCase):
    page = property(lambda self: os.path.join(DOCS, "sizemole.1"))

    def test_lint_clean(self):
        for cmd in (["mandoc", "-T", "lint", "-W", "style", self.page],
                    ["groff", "-ww", "-z", "-man", self.page]):
            out = subprocess.run(cmd, capture_output=True, text=True)
            self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""), cmd[0])

    def test_sections_in_order(self):
        with open(self.page) as f:
            headings = [squeeze(line[4:].replace('"', "")) for line in f if line.startswith(".SH ")]
        self.assertEqual(headings, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "THE DESKTOP FACE",
                                    "EXIT STATUS", "EXAMPLES", "FILES", "SEE ALSO"])

    def test_options_say_what_help_says(self):
        # The rendered page, as one line of words: every entry of --help is
        # there with its whole description, the placeholders in italics.
        rendered = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=400", self.page],
                                  capture_output=True, text=True, check=True).stdout
        rendered = squeeze(re.sub(".\b", "", rendered))
        entries = manual_entries()
        self.assertGreater(len(entries), 20)
        for term, text in entries:
            term = re.sub(r"<(\w+)>", r"\1", term.strip("[]"))
            text = re.sub(r"<(\w+)>", r"\1", text)
            needle = squeeze(term + " " + text)
            self.assertTrue(needle in rendered, "not in the man page: " + needle)

        # And it lists no entry that --help lacks.
        with open(self.page) as f:
            lines = f.read().split("\n.SH ")
        options = next(s for s in lines if s.startswith("OPTIONS"))
        terms = re.findall(r"^\.TP\n(.*)$", options, re.M)
        plain = [re.sub(r"\\f[BIR]", "", t).replace("\\-", "-") for t in terms]
        self.assertEqual(plain, [re.sub(r"<(\w+)>", r"\1", t.strip("[]")) for t, _ in entries])


class Fixture:
    """A tree to complete in: directories, a file, a hidden and a dashed
    directory."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sizemole-complete-")
        for d in ("data/cache", "data/logs", "docs", "node_modules", ".git", "-odd"):
            os.makedirs(os.path.join(self.dir, d))
        for f in ("dump.txt", "dvd.iso"):
            open(os.path.join(self.dir, f), "w").close()


# Each case: the command line up to the cursor and what may be offered.
# Directory names are compared without a trailing slash.
CASES = [
    ("sizemole -mi", {"-min-size"}),
    ("sizemole --js", {"--json"}),
    ("sizemole -no", {"-no-progress"}),
    ("sizemole d", {"data", "docs"}),
    ("sizemole -json d", {"data", "docs"}),
    ("sizemole -n 5 d", {"data", "docs"}),
    ("sizemole data d", set()),  # one root at most
    ("sizemole -- -", {"-odd"}),  # after a bare --, a root
    ("sizemole -n ", {"15", "50", "100", "1000"}),
    ("sizemole -min-size 10", {"10K", "10M", "10G", "10T", "10P"}),
    ("sizemole -min-size ", {"100M", "1G", "10G"}),
    ("sizemole --older 3", {"3s", "3m", "3h", "3d", "3w"}),
    ("sizemole -exclude ", {"data", "docs", "node_modules", "-odd"}),
    ("sizemole -exclude n", {"node_modules"}),
    ("sizemole -exclude node_modules,.g", {"node_modules,.git"}),
    ("sizemole data -exclude ", {"cache", "logs"}),
    ("sizemole -ext ", set()),
]


def workers():
    return {str(n) for n in range(1, len(os.sched_getaffinity(0)) + 1)}


@unittest.skipUnless(EXE and DOCS, "needs the paths that ctest passes")
class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture()
        cls.names = option_names(manual_entries())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixture.dir, ignore_errors=True)

    def check(self, shell, complete):
        """complete(lines) returns one list of candidates per line."""
        lines = [line for line, _ in CASES] + ["sizemole -workers ", "sizemole -"]
        got = [{c.split("\t")[0].rstrip("/") for c in found if c} for found in complete(lines)]
        for (line, want), found in zip(CASES, got):
            self.assertEqual(found, want, "%s: %r" % (shell, line))
        self.assertEqual(got[-2], workers(), shell)
        # Every option; zsh and fish offer the dashed directory too.
        single = {n for n in self.names if not n.startswith("--")}
        self.assertLessEqual(single, got[-1], shell)
        self.assertLessEqual(got[-1] - single, {"-odd"} | {"--" + n.lstrip("-") for n in self.names}, shell)

    def test_bash(self):
        if not os.path.exists("/usr/share/bash-completion/bash_completion"):
            self.skipTest("bash-completion is not installed")
        # bash-completion's loader finds the file under its installed name.
        user_dir = tempfile.mkdtemp(prefix="sizemole-bash-")
        self.addCleanup(shutil.rmtree, user_dir)
        os.makedirs(os.path.join(user_dir, "completions"))
        shutil.copy(os.path.join(DOCS, "sizemole.bash"), os.path.join(user_dir, "completions", "sizemole"))

        def complete(lines):
            script = r'''
source /usr/share/bash-completion/bash_completion
if declare -F _comp_load >/dev/null; then _comp_load sizemole; else __load_completion sizemole; fi
func=$(complete -p sizemole | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$func" ] || { echo "no completion for sizemole" >&2; exit 1; }
while IFS= read -r line; do
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMPREPLY=()
  "$func" sizemole "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" '<end>'
done
'''
            out = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], input="\n".join(lines) + "\n",
                                 capture_output=True, text=True, cwd=self.fixture.dir, timeout=60,
                                 env=dict(os.environ, BASH_COMPLETION_USER_DIR=user_dir))
            self.assertEqual(out.stderr, "")
            blocks = out.stdout.split("<end>\n")[:-1]
            return [[c for c in b.split("\n") if c] for b in blocks]

        self.check("bash", complete)

    def test_bash_value_after_equals(self):
        # bash splits -min-size=10 at the equals sign; the value is still completed.
        script = r'''
source /usr/share/bash-completion/bash_completion
source "$1"
COMP_WORDS=(sizemole -min-size = 10) COMP_CWORD=3 COMP_LINE='sizemole -min-size=10' COMP_POINT=21
_comp_cmd_sizemole sizemole 10 =
printf '%s\n' "${COMPREPLY[@]}"
'''
        out = subprocess.run(["bash", "--norc", "-c", script, "bash", os.path.join(DOCS, "sizemole.bash")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.stdout.split(), ["-min-size=10" + u for u in "KMGTP"])

    def test_zsh(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed")

        dump = os.path.join(tempfile.mkdtemp(prefix="sizemole-zsh-"), "zcompdump")
        self.addCleanup(shutil.rmtree, os.path.dirname(dump))

        def complete(lines):
            found = []
            for line in lines:
                out = subprocess.run(["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), DOCS, line, dump],
                                     capture_output=True, text=True, cwd=self.fixture.dir, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                found.append(out.stdout.split("\n")[:-1] if out.stdout else [])
            return found

        self.check("zsh", complete)

    def test_fish(self):
        if not shutil.which("fish"):
            self.skipTest("fish is not installed")

        def complete(lines):
            found = []
            for line in lines:
                # fish loads the completions of commands that it finds.
                path = os.path.dirname(os.path.abspath(EXE)) + os.pathsep + os.environ.get("PATH", "")
                out = subprocess.run(["fish", "--no-config", "-c",
                                      "set -p fish_complete_path $argv[1]; complete -C $argv[2]", DOCS, line],
                                     capture_output=True, text=True, cwd=self.fixture.dir, timeout=60,
                                     env=dict(os.environ, PATH=path))
                self.assertEqual(out.stderr, "")
                found.append(out.stdout.split("\n")[:-1] if out.stdout else [])
            return found

        self.check("fish", complete)


if __name__ == "__main__":
    unittest.main()
