#!/usr/bin/env python3
"""plghost run and demo over a table of cases against the golden files in
golden/: for each case the trace, the exit status and stderr, the canvas
written (BMP or PNG, byte for byte) and the settings stored. Every build
checks itself against the same files, the Linux ones, the PE ones under Wine
and the ARM ones under qemu-arm: a build that behaves otherwise fails, and so
does the default build after a change of behaviour, until the files are
written afresh:

    make golden          (golden.py --write --bin build/default/bin)

which runs the default build's plghost over the table and writes golden/
(and golden/random_seed7.trace, the trace of tests/random_run). Check with
`git diff tests/e2e/golden` that only what was meant changed.

    golden.py --bin DIR --work DIR [--runner none|wine|qemu --runner-command CMD]

In what a case prints, its own folder reads OUT and the bin folder BIN. A
PE build keeps its settings in the registry: there the value stored is
checked against the key file's, and the cases that start from a key file of
another program's run on the builds that read one.
"""
import argparse
import configparser
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner as runner_module  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
SECTION = "plugin_daz_uvazivad"
OURS, PLAIN = "DAZ_UVAZIVAD.plg", "plain.plg"

# Settings files a case starts from: one another program wrote (a comment,
# another group, a value the plug-in never writes), one the store cannot
# parse as a number. Under Wine: the same switch as a registry value, where
# there is one.
SETTINGS = {
    "others": ("# written by hand\n[other]\nx=1\n\n[plugin_daz_uvazivad]\nenable=5\nlabel=kept\n",
               ("REG_DWORD", "5")),
    "word": ("[plugin_daz_uvazivad]\nenable=yes\n", None),
}

# The trace of plghost run --random COUNT --seed SEED that tests/random_run
# compares every build with, written by --write too.
RANDOM_COUNT, RANDOM_SEED = 200, 7


class Case:
    def __init__(self, name, calls=(), out=None, options=(), plugin=OURS, settings=None, canvas=None,
                 demo=False):
        self.name, self.calls, self.out, self.options = name, list(calls), out, list(options)
        self.plugin, self.settings, self.canvas, self.demo = plugin, settings, canvas, demo

    def runs_on(self, runner):
        if self.settings and runner.wine:
            return SETTINGS[self.settings][1] is not None
        return True


TYPICAL = ["valid", "init", "info", "paint", "tap:200,100", "destroy"]
PLAIN_CALLS = ["valid", "init", "info", "paint", "tap:5,5", "paint", "destroy"]
# Taps over a grid around the button and its edges, painting after each row.
SWEEP = ["init", "paint"]
for y in range(85, 116, 5):
    SWEEP += ["tap:%d,%d" % (x, y) for x in range(170, 241, 5)] + ["paint"]
EDGES = ["paint", "tap:180,100", "tap:230,100", "tap:200,90", "tap:200,110", "tap:181,91", "tap:229,109",
         "paint", "init", "paint"]
EXTREMES = ["init", "tap:-2147483648,-2147483648", "tap:2147483647,2147483647", "tap:-2147483648,100",
            "tap:200,2147483647", "paint"]

# In order: a case whose canvas another reads comes first.
CASES = [
    # The tap of README.md's start.
    Case("typical-tap", TYPICAL),
    Case("typical-tap-canvas", TYPICAL, ".bmp"),
    Case("typical-tap-painted-again", TYPICAL[:5] + ["paint", "destroy"], ".bmp"),
    Case("off-greyed", ["init", "paint"], ".bmp"),
    Case("on-painted", ["init", "paint", "tap:200,100", "paint"], ".bmp"),
    Case("on-off-painted-between", ["init", "paint", "tap:200,100", "paint", "tap:200,100", "paint"], ".png"),
    Case("on-off-png", ["init", "tap:200,100", "paint", "tap:200,100", "paint"], ".png"),
    Case("edges-before-init", EDGES, ".bmp"),
    Case("tap-sweep", SWEEP, ".bmp"),
    Case("extreme-taps", EXTREMES, ".bmp"),
    Case("settings-of-others", ["valid", "init", "paint", "tap:200,100", "paint"], ".bmp", settings="others"),
    Case("setting-not-a-number", ["valid", "init", "paint", "tap:200,100"], ".png", settings="word"),
    Case("bmp-canvas-in", ["init", "paint", "tap:200,100", "paint"], ".bmp", canvas="on-painted/canvas.bmp"),
    Case("png-canvas-in", ["init", "tap:200,100", "paint"], ".png", canvas="on-off-png/canvas.png"),
    Case("canvas-out-png", ["init", "tap:200,100", "paint"], ".png"),
    Case("canvas-bytes-0", ["init", "paint", "tap:200,100", "paint"], ".bmp", ["--canvas-bytes", "0"]),
    Case("canvas-bytes-short", ["init", "tap:200,100", "paint"], ".bmp", ["--canvas-bytes", "600000"]),
    Case("refused-attach", ["valid", "init"], ".bmp", ["--fail-attach"]),
    Case("unknown-call", ["init", "wave"], ".bmp"),
    # It never asks the class library to register: nothing refuses it.
    Case("plain-plugin", PLAIN_CALLS, ".bmp", plugin=PLAIN),
    Case("plain-plugin-class-library-refusing", PLAIN_CALLS, ".bmp", ["--fail-attach"], plugin=PLAIN),
    Case("demo", demo=True),
]


def normalized(data, runner, case_dir, bin_dir):
    """data with the case's folder as OUT and the bin folder as BIN, a path's
    separators after them as '/'."""
    for path, word in ((case_dir, b"OUT"), (bin_dir, b"BIN")):
        for form in sorted(set(runner.paths(path)), key=len, reverse=True):
            data = data.replace(form.encode(), word)
    return re.sub(rb"\b(OUT|BIN)([^\s\"']*)", lambda m: m.group(1) + m.group(2).replace(b"\\", b"/"), data)


def stored_switch(ini):
    """The switch a key file holds, as text, or None."""
    parser = configparser.RawConfigParser(comment_prefixes=("#",), strict=False)
    try:
        parser.read_string(ini.decode())
        return parser.get(SECTION, "enable")
    except (configparser.Error, UnicodeDecodeError):
        return None


def run_case(case, runner, bin_dir, work, host_key_prefix):
    """The files of one case's run: name -> bytes; and, under Wine, the switch
    stored in the registry (type, data) or None."""
    case_dir = os.path.join(work, case.name)
    shutil.rmtree(case_dir, ignore_errors=True)
    os.makedirs(case_dir)
    plghost = os.path.join(bin_dir, "plghost.exe" if runner.wine else "plghost")
    env = {"XDG_CONFIG_HOME": os.path.join(case_dir, "config")}
    stored = None
    if case.demo:
        p = runner.run(plghost, "demo", "--out-dir", runner.path(os.path.join(case_dir, "demo")),
                       cwd=case_dir, env=env)
    else:
        settings = os.path.join(case_dir, "settings.ini")
        args = ["run", "--settings", runner.path(settings)]
        if runner.wine:
            host_key = "%s-%s" % (host_key_prefix, case.name)
            runner.reg_delete(host_key)
            args += ["--host-key", host_key]
            if case.settings:
                kind, data = SETTINGS[case.settings][1]
                add = runner.reg("add", runner.reg_key(host_key) + "\\" + SECTION, "/v", "enable",
                                 "/t", kind, "/d", data, "/f")
                assert add.returncode == 0, runner_module.text(add)
        elif case.settings:
            with open(settings, "w") as f:
                f.write(SETTINGS[case.settings][0])
        if case.canvas:
            args += ["--canvas", runner.path(os.path.join(GOLDEN, case.canvas))]
        args += case.options
        if case.out:
            args += ["--out", runner.path(os.path.join(case_dir, "canvas" + case.out))]
        p = runner.run(plghost, *args, runner.path(os.path.join(bin_dir, case.plugin)), *case.calls,
                       cwd=case_dir, env=env)
        if runner.wine:
            assert not os.path.exists(settings), "the PE build made a settings file"
            stored = runner.reg_value(host_key, SECTION, "enable")
            runner.reg_delete(host_key)
    files = {"trace": normalized(p.stdout, runner, case_dir, bin_dir),
             "result": b"exit %d\n" % p.returncode + normalized(p.stderr, runner, case_dir, bin_dir)}
    for root, _, names in os.walk(case_dir):
        for name in names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, case_dir)
            # The default settings' folder; the lock file the store takes
            # beside a key file, which holds nothing.
            if relative.startswith("config" + os.sep) or name.endswith(".lock"):
                continue
            with open(path, "rb") as f:
                files[relative.replace(os.sep, "/")] = f.read()
    return files, stored


def golden_files(case):
    folder = os.path.join(GOLDEN, case.name)
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return files


ARGS = None


class Golden(unittest.TestCase):
    maxDiff = None

    def test_cases(self):
        runner = runner_module.Runner.from_args(ARGS)
        for case in CASES:
            if not case.runs_on(runner):
                continue
            with self.subTest(case.name):
                expected = golden_files(case)
                self.assertIn("trace", expected, "no golden files for %s: make golden" % case.name)
                got, stored = run_case(case, runner, ARGS.bin, ARGS.work, ARGS.host_key_prefix)
                hint = "%s differs from golden/%s (this run's files in %s; after a change of behaviour: " \
                       "make golden)" % ("%s", case.name, os.path.join(ARGS.work, case.name))
                # The result (exit status and stderr) beside a differing trace,
                # which is often empty for the reason the result gives.
                result = got["result"].decode(errors="replace")
                for name in ("trace", "result"):
                    self.assertEqual(got.pop(name).decode(errors="replace"),
                                     expected.pop(name).decode(errors="replace"),
                                     hint % name + "; its result: " + result)
                golden_ini = expected.pop("settings.ini", None)
                if runner.wine:
                    switch = stored_switch(golden_ini) if golden_ini is not None else None
                    self.assertEqual(stored, None if switch is None else ("REG_DWORD", hex(int(switch))),
                                     hint % "the stored switch")
                else:
                    self.assertEqual(got.pop("settings.ini", None), golden_ini, hint % "settings.ini")
                self.assertEqual(sorted(got), sorted(expected), hint % "the files written")
                for name in expected:
                    self.assertTrue(got[name] == expected[name], hint % name)


def write(bin_dir, work):
    runner = runner_module.Runner()
    names = {case.name for case in CASES}
    for entry in os.listdir(GOLDEN):
        if os.path.isdir(os.path.join(GOLDEN, entry)) and entry not in names:
            shutil.rmtree(os.path.join(GOLDEN, entry))
    for case in CASES:
        files, _ = run_case(case, runner, bin_dir, work, None)
        folder = os.path.join(GOLDEN, case.name)
        shutil.rmtree(folder, ignore_errors=True)
        for name, data in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        print("golden/%s: %s" % (case.name, " ".join(sorted(files))))
    # As tests/random_run/random_run.cmake runs it: default settings that hold
    # the switch on, which a run of its own store never sees.
    config = os.path.join(work, "random", "config")
    os.makedirs(os.path.join(config, "plghost"), exist_ok=True)
    with open(os.path.join(config, "plghost", "settings.ini"), "w") as f:
        f.write("[%s]\nenable=1\n" % SECTION)
    p = runner.run(os.path.join(bin_dir, "plghost"), "run", "--random", str(RANDOM_COUNT), "--seed",
                   str(RANDOM_SEED), os.path.join(bin_dir, OURS), env={"XDG_CONFIG_HOME": config})
    if p.returncode != 0:
        sys.exit("plghost run --random: " + runner_module.text(p))
    with open(os.path.join(GOLDEN, "random_seed%d.trace" % RANDOM_SEED), "wb") as f:
        f.write(p.stdout)
    print("golden/random_seed%d.trace" % RANDOM_SEED)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the bin folder of the build: plghost and the plug-ins")
    parser.add_argument("--work", help="a folder for the runs' files (a temporary one for --write)")
    parser.add_argument("--write", action="store_true", help="write the golden files from this build")
    parser.add_argument("--host-key-prefix", default="plghost-e2e", help="under Wine: the cases' host keys")
    runner_module.add_arguments(parser)
    ARGS, rest = parser.parse_known_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    if ARGS.write:
        import tempfile
        with tempfile.TemporaryDirectory(prefix="golden-") as work:
            write(ARGS.bin, ARGS.work or work)
        return 0
    if not ARGS.work:
        parser.error("--work is needed to check")
    ARGS.work = os.path.abspath(ARGS.work)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
