#!/usr/bin/env python3
"""plghost's manual pages and bash completion, as the build made them from
its --help, held against what --help prints now:

    help_files_test.py PLGHOST HELP_DIR

HELP_DIR holds man1/*.1.gz and the completion script plghost. Each page
renders under man --warnings with nothing on stderr; every option a
command's --help lists, its synopsis and its texts are on its page; the
completion function, driven through COMP_WORDS and COMP_CWORD in bash,
offers the commands, each command's options, run's calls and file names.
PLGHOST runs under PLG_EMULATOR's command when that is set.
"""
import gzip
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

PLGHOST = HELP_DIR = None


def plghost(*args):
    runner = shlex.split(os.environ.get("PLG_EMULATOR", ""))
    return subprocess.run(runner + [PLGHOST, *args], check=True, capture_output=True,
                          text=True).stdout


def commands():
    return [name.removeprefix("plghost-") for name in plghost("--help-man").split()
            if name != "plghost"]


def listed_options(help_text, where="lines"):
    """The options of --help's option lines ("  --a X, --b Y   text"), or
    with where="synopsis" of its synopsis ("[--a X]"), read here apart from
    plghost's own reader."""
    found = []
    for line in help_text.splitlines():
        if line.startswith("  -") and where == "lines":
            found += re.findall(r"(?:^  |, )(--?[a-z][a-z-]*)", line)
        elif line.startswith(("usage: ", "       plghost", "            ")) and where == "synopsis":
            found += re.findall(r"\[(--?[a-z][a-z-]*)", line)
    return list(dict.fromkeys(found))


def render(page):
    """The page as man shows it, and what groff said on stderr."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                       capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def flat(text):
    """Text without white space and with groff's typographic characters as
    the ASCII ones they stand for."""
    for fancy, plain in {"\u2010": "-", "\u2212": "-", "\u2019": "'", "\u2018": "`",
                         "\u201c": '"', "\u201d": '"'}.items():
        text = text.replace(fancy, plain)
    return re.sub(r"\s+", "", text)


def page_file(name):
    return os.path.join(HELP_DIR, "man1", name + ".1.gz")


class ManPages(unittest.TestCase):
    def test_every_page_renders_without_warnings(self):
        names = plghost("--help-man").split()
        self.assertEqual(names[0], "plghost")
        self.assertEqual(sorted(names[1:]), sorted("plghost-" + c for c in commands()))
        for name in names:
            with self.subTest(page=name):
                status, out, err = render(page_file(name))
                self.assertEqual((status, err), (0, ""))
                self.assertIn(name.upper() + "(1)", out)
                # Packed as Debian's packages hold it: no name, no time stamp,
                # best compression.
                with open(page_file(name), "rb") as f:
                    head = f.read(10)
                self.assertEqual((head[3] & 0x08, head[4:8], head[8]), (0, b"\0\0\0\0", 2))

    def test_each_command_page_holds_its_help(self):
        for command in commands():
            with self.subTest(command=command):
                help_text = plghost(command, "--help")
                _, out, _ = render(page_file("plghost-" + command))
                self.assertIn("\nOPTIONS\n", out)
                options = out.split("\nOPTIONS\n", 1)[1].split("\nEXIT STATUS\n")[0]
                headings = set(re.findall(r"^ {7}(--?[a-z][a-z-]*)", options, re.M))
                for option in listed_options(help_text) + ["--help"]:
                    self.assertIn(option, headings)
                # An option of the synopsis has a line of its own, unless the
                # command is not in this build (its text says so).
                if "not in this build" not in help_text:
                    for option in listed_options(help_text, "synopsis"):
                        self.assertIn(option, headings)
                # The synopsis and every line of the texts, word for word
                # (backslashes, dashes and dots at a line's start too).
                page = flat(out)
                for line in help_text.splitlines():
                    if line.startswith("usage: "):
                        line = line[len("usage: "):]
                    if line.startswith("  -"):  # the option's name is a heading
                        line = re.sub(r"^  (--?[a-z-]+( [A-Z][A-Z0-9_,]*)?,? ?)+", "", line)
                    if line.startswith("Documentation:"):
                        continue  # the page names the packaged folder
                    if line.startswith(command + " "):
                        line = line[len(command):]
                    self.assertIn(flat(line), page, line)

    def test_main_page_names_every_command_and_the_documentation(self):
        _, out, _ = render(page_file("plghost"))
        for command in commands():
            self.assertIn(f"plghost-{command}(1)", out)
            self.assertIn(f"plghost {command}", out)
        self.assertIn("/usr/share/doc/plg-sdk", out)
        self.assertIn("--version", out)

    def test_validate_page_shows_validate_options(self):
        _, out, _ = render(page_file("plghost-validate"))
        for option in ["--json", "--seed", "--only", "--skip", "--timeout", "--strict",
                       "--quiet", "--in-process", "--list"]:
            self.assertRegex(out, rf"\n {{7}}{option}\b")

    def test_unknown_page_is_refused(self):
        runner = shlex.split(os.environ.get("PLG_EMULATOR", ""))
        r = subprocess.run(runner + [PLGHOST, "--help-man", "plghost-nosuch", "/d"],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertIn("no manual page plghost-nosuch", r.stderr)


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        for name in ["canvas.png", "calm.txt", "a.plg", "my plug-in.plg", "two\nlines.plg",
                     "the\nthird\nline.plg"]:
            open(os.path.join(cls.dir.name, name), "w").close()
        os.mkdir(os.path.join(cls.dir.name, "cache"))
        os.mkdir(os.path.join(cls.dir.name, "the\nproject"))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def complete(self, *words):
        """COMPREPLY for the command line words, the last being completed."""
        script = (f"source {shlex.quote(os.path.join(HELP_DIR, 'plghost'))}\n"
                  "complete -p plghost >/dev/null || exit 3\n"
                  f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})\n"
                  f"COMP_CWORD={len(words) - 1}\n"
                  "_plghost\n"
                  "printf '%s\\0' \"${COMPREPLY[@]}\"\n")
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=self.dir.name,
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return sorted(w for w in r.stdout.split("\0") if w)

    def test_cases(self):
        d = self.dir.name
        calls = ["destroy", "info", "init", "paint", "tap:", "valid"]
        cases = [
            (["plghost", "va"], ["validate"]),
            (["plghost", "i"], ["info"]),
            (["plghost", "--v"], ["--version"]),
            (["plghost", "nosuch", ""], []),
            (["plghost", "validate", "--sk"], ["--skip"]),
            (["plghost", "info", "--j"], ["--json"]),
            # run's calls after the plug-in, a tap: as its prefix
            (["plghost", "run", "a.plg", "ta"], ["tap:"]),
            (["plghost", "run", "a.plg", ""], calls),
            (["plghost", "run", "--out", "x.png", "--canvas-bytes", "9", "a.plg", "paint", "in"],
             ["info", "init"]),
            # after --, a plug-in whose name starts with a dash, then calls
            (["plghost", "run", "--", "-odd.plg", "va"], ["valid"]),
            # file names for the plug-in and for the options that take a file
            (["plghost", "run", "a"], ["a.plg"]),
            (["plghost", "info", "my"], ["my plug-in.plg"]),
            (["plghost", "run", "--canvas", "ca"], ["cache", "calm.txt", "canvas.png"]),
            (["plghost", "validate", "--json", f"{d}/ca"],
             [f"{d}/cache", f"{d}/calm.txt", f"{d}/canvas.png"]),
            (["plghost", "validate", "a.plg", "a"], ["a.plg"]),
            # a folder for a DIR, nothing for a value that is no file
            (["plghost", "demo", "--out-dir", "ca"], ["cache"]),
            (["plghost", "validate", "--seed", ""], []),
            (["plghost", "run", "--canvas-bytes", ""], []),
            # a name with line breaks in it is one word
            (["plghost", "info", "tw"], ["two\nlines.plg"]),
            (["plghost", "run", "--canvas", "th"], ["the\nproject", "the\nthird\nline.plg"]),
            # the one word an option takes, then the plug-in
            (["plghost", "validate", "--device", ""], ["armv4"]),
            (["plghost", "validate", "--device", "armv4", "a"], ["a.plg"]),
            # new's folder: folders alone
            (["plghost", "new", "ca"], ["cache"]),
            (["plghost", "new", "--with-settings", "t"], ["the\nproject"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_each_command_offers_every_option_its_help_lists(self):
        for command in commands():
            with self.subTest(command=command):
                listed = set(listed_options(plghost(command, "--help"))) | {"--help"}
                self.assertEqual(set(self.complete("plghost", command, "--")),
                                 {o for o in listed if o.startswith("--")})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: help_files_test.py PLGHOST HELP_DIR")
    PLGHOST, HELP_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
