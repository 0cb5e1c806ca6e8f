#!/usr/bin/python3
"""End-to-end tests of what only the PE build has, through plghost.exe under
Wine: its settings in Wine's registry, under HKCU\\Software\\<host key>, read
back with Wine's reg.exe; Windows' reserved device names; how its processes
end; and what a plug-in breaks of a run, said as on Linux. Its traces,
canvases and stored switch over the table of golden.py are checked there, as
on every build.

    windows_test.py --runner wine --runner-command "CMD|ARGS" --plghost plghost.exe
                    --plugin DAZ_UVAZIVAD.plg --plain-plugin plain.plg --moves-plugin PLG
                    --host-key-prefix KEY --work DIR --exceptions-cross-modules yes|no
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner as runner_module  # noqa: E402
from runner import text  # noqa: E402

ARGS = None
RUNNER = None
SECTION = "plugin_daz_uvazivad"


def windows_path(path):
    return RUNNER.path(path)


def wine(*args):
    return subprocess.run(RUNNER.command + list(args), capture_output=True,
                          timeout=runner_module.test_time.seconds(120))


def wine_in(cwd, env, *args):
    """wine(*args) started in the folder cwd, with env added to the environment."""
    return subprocess.run(RUNNER.command + list(args), capture_output=True, timeout=120, cwd=cwd,
                          env=dict(os.environ, **env))


def reg_key(host_key):
    return RUNNER.reg_key(host_key)


def fresh_key(name):
    key = ARGS.host_key_prefix + "-" + name
    RUNNER.reg_delete(key)
    return key


def reg_value(host_key):
    """(type, data) of the stored switch, or None."""
    return RUNNER.reg_value(host_key, SECTION, "enable")


def work_file(name):
    return os.path.join(ARGS.work, name)


class PeHost:
    """plghost.exe with the PE plug-in, settings under a registry key."""

    def __init__(self, host_key):
        self.host_key = host_key

    # The PE build keeps no settings file: one named is never created.
    unused_settings = "unused-settings.ini"

    def run(self, calls, options=(), out=None, plugin=None):
        extra = list(options) + (["--out", windows_path(out)] if out else [])
        p = wine(ARGS.plghost, "run", "--host-key", self.host_key,
                 "--settings", windows_path(work_file(self.unused_settings)), *extra,
                 windows_path(plugin or ARGS.plugin), *calls)
        assert not os.path.exists(work_file(self.unused_settings)), "the PE build made a settings file"
        return p


class Runs(unittest.TestCase):
    PLAIN_CALLS = ["valid", "init", "info", "paint", "tap:5,5", "paint", "destroy"]

    def test_refused_attach_is_reported(self):
        key = fresh_key("refused")
        p = PeHost(key).run(["valid", "tap:200,100"], ["--fail-attach"])
        self.assertEqual(p.stdout, b"load DAZ_UVAZIVAD.plg\nload refused\n", text(p))
        self.assertEqual(p.returncode, 1, text(p))
        self.assertIsNone(reg_value(key), "a refused plug-in wrote its setting")

    def test_a_plain_plugin_runs_though_the_class_library_refuses(self):
        for options in ([], ["--fail-attach"]):
            with self.subTest(options=options):
                p = PeHost(fresh_key("plain")).run(self.PLAIN_CALLS, options, plugin=ARGS.plain_plugin)
                self.assertEqual(p.stdout, b"load plain.plg\nplg_valid -> 3\nplg_init -> 1\n"
                                           b"plg_info -> \"Plain C\"\nplg_update_submenu\n"
                                           b"plg_submenu_up 5 5 -> 2\nplg_update_submenu\n"
                                           b"plg_destroy\nunload\n", text(p))
                self.assertEqual((p.returncode, p.stderr), (0, b""), text(p))


    def test_a_plugin_that_ends_the_process_is_status_three(self):
        # As on Linux: whatever status the plug-in ends the process with.
        folder = os.path.dirname(ARGS.plain_plugin)
        for name, trace, how in (("plain_end_at_load.plg", b"load plain_end_at_load.plg\n", b"(exit status 0)"),
                                 ("plain_end_in_init.plg", b"load plain_end_in_init.plg\nplg_valid -> 3\n",
                                  b"(exit status 7)")):
            with self.subTest(plugin=name):
                out = work_file("ended.bmp")
                if os.path.exists(out):
                    os.remove(out)
                plugin = os.path.join(folder, name)
                p = PeHost(fresh_key("ended")).run(["valid", "init", "paint"], out=out, plugin=plugin)
                self.assertEqual((p.returncode, p.stdout), (3, trace), text(p))
                self.assertTrue(p.stderr.endswith(b": the plug-in ended the process " + how + b"\n"), text(p))
                self.assertFalse(os.path.exists(out))


    def test_what_a_plugin_breaks_of_the_run_is_said_in_one_line(self):
        # As on Linux: an exception out of an entry point, plghost's output
        # closed (the calls ran, --out written), processes left running
        # (ended, counted).
        folder = os.path.dirname(ARGS.plain_plugin)
        # Where it cannot leave the DLL, the plug-in's runtime aborts (in
        # Wine's C runtime, exit status 3) after lines of its own.
        threw = (b"plg_valid threw a C++ exception: valid gave up" if ARGS.exceptions_cross_modules == "yes"
                 else b"the plug-in ended the process (exit status 3)")
        for name, status, said, written in (
                ("validate_throws.plg", 3, threw, False),
                # A structured exception: the process ends with its code.
                ("validate_raises.plg", 3, b"the plug-in ended the process (exception 0xE06D7363)", False),
                ("validate_closes_descriptors.plg", 3,
                 b"the plug-in closed plghost's standard output and error: the trace is incomplete", True),
                # The sleeper it starts is plghost.exe running it again, which
                # starts a process of its own for the calls: one or two left,
                # as far as that one got when the run ended.
                ("validate_escaped_child.plg", 0,
                 re.compile(rb"the plug-in left (1 process running; ended it|2 processes running; ended them)"),
                 True)):
            if not isinstance(said, re.Pattern):
                said = re.compile(re.escape(said))
            with self.subTest(plugin=name):
                out = work_file("broken.bmp")
                if os.path.exists(out):
                    os.remove(out)
                p = PeHost(fresh_key("broken")).run(["valid", "init", "paint"], out=out,
                                                    plugin=os.path.join(folder, name))
                self.assertEqual(p.returncode, status, text(p))
                self.assertRegex(p.stderr, b": " + said.pattern + b"\n\\Z", text(p))
                self.assertEqual(p.stderr.count(b"plghost: "), 1, text(p))
                self.assertEqual(os.path.exists(out), written, text(p))


    def test_info_reports_a_throw_as_a_fault_of_the_plugin(self):
        # Its report otherwise complete, exit status 1.
        plugin = os.path.join(os.path.dirname(ARGS.plain_plugin), "validate_throws.plg")
        p = wine(ARGS.plghost, "info", windows_path(plugin))
        fault = (b"plg_valid threw a C++ exception: valid gave up" if ARGS.exceptions_cross_modules == "yes"
                 else b"abort or fast fail (0xC0000409) in plg_valid")
        self.assertEqual(p.returncode, 1, text(p))
        self.assertIn(b"\nload           loaded\n", p.stdout, text(p))
        self.assertIn(b"\nfault          " + fault + b"\n", p.stdout, text(p))
        if ARGS.exceptions_cross_modules == "yes":
            self.assertIn(b"\ndisplay name   \"Test plug-in\"\n", p.stdout, text(p))

class HostileFilesAndPaths(unittest.TestCase):
    def folder(self, name):
        path = work_file(name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def test_an_output_that_is_a_device_or_folder_is_refused(self):
        # Relative, as a user types them, from a folder of their own: nothing
        # is opened or made there.
        here = self.folder("devices")
        os.mkdir(os.path.join(here, "folder.bmp"))
        cases = [(name, b"a reserved device name")
                 for name in ("NUL.BMP", "nul.bmp", "COM1.bmp", "con.png", "LPT9.bmp", "aux .bmp")]
        cases.append(("folder.bmp", b"not a regular file"))
        for name, says in cases:
            with self.subTest(name=name):
                key = fresh_key("devices")
                p = wine_in(here, {}, ARGS.plghost, "run", "--host-key", key, "--out", name,
                            windows_path(ARGS.plugin), "init", "tap:200,100")
                self.assertEqual((p.returncode, p.stdout), (2, b""), text(p))
                self.assertEqual(p.stderr, b"plghost: " + name.encode() + b": " + says + b"\n", text(p))
                # Refused before any call: the switch was not stored.
                self.assertIsNone(reg_value(key))
                self.assertEqual(sorted(os.listdir(here)), ["folder.bmp"])

    def test_a_plugin_that_is_no_regular_file_and_plghosts_own_output_failing(self):
        # A folder or a device as the plug-in: refused before anything reads
        # it. plghost.exe's own output failing is its own fault: a closed
        # pipe quietly, a full disk with one line; status 2 either way.
        here = self.folder("own-faults")
        for name in ("NUL", windows_path(here)):
            with self.subTest(plugin=name):
                p = wine(ARGS.plghost, "run", "--host-key", fresh_key("own"), name, "valid")
                self.assertEqual((p.returncode, p.stdout), (2, b""), text(p))
                self.assertEqual(p.stderr, b"plghost: " + name.encode() + b": not a regular file\n", text(p))
        run = RUNNER.command + [ARGS.plghost, "run", "--host-key", fresh_key("own"), windows_path(ARGS.plugin),
                                "valid", "init", "info", "paint"]
        read_end, write_end = os.pipe()
        os.close(read_end)
        closed = subprocess.run(run, stdout=write_end, stderr=subprocess.PIPE, timeout=120)
        os.close(write_end)
        self.assertEqual((closed.returncode, closed.stderr), (2, b""))
        with open("/dev/full", "wb") as full:
            p = subprocess.run(run, stdout=full, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((p.returncode, p.stderr),
                         (2, b"plghost: cannot write to its standard output: No space left on device\n"))

    def test_a_plugin_that_moves_the_process_changes_nothing_plghost_writes(self):
        here, there = self.folder("moved-here"), self.folder("moved-there")
        key = fresh_key("moved")
        p = wine_in(here, {"PLG_TEST_CHDIR": windows_path(there)}, ARGS.plghost, "run",
                    "--host-key", key, "--out", "o.bmp", windows_path(ARGS.moves_plugin),
                    "init", "tap:120,50", "paint")
        self.assertEqual((p.returncode, p.stderr), (0, b""), text(p))
        self.assertIn(b"write plugin_test/enable = 1\n", p.stdout, text(p))
        self.assertEqual(os.listdir(here), ["o.bmp"])
        self.assertEqual(os.listdir(there), [])

    def test_paths_and_arguments_are_printed_escaped(self):
        forged = "\nplghost: forged"
        cases = [
            (["run", windows_path(work_file("absent")) + forged + ".plg", "valid"],
             b"absent\\x0aplghost: forged.plg"),
            (["run", windows_path(ARGS.plugin), "tap" + forged], b"unknown call tap\\x0aplghost: forged"),
            (["run", "--out", "o" + forged + ".gif", windows_path(ARGS.plugin)],
             b"o\\x0aplghost: forged.gif: unknown image type"),
        ]
        for args, says in cases:
            with self.subTest(says=says):
                p = wine(ARGS.plghost, *args)
                self.assertEqual(p.returncode, 2, text(p))
                self.assertIn(says, p.stderr, text(p))
                self.assertNotIn(b"\nplghost: forged", p.stdout + p.stderr, text(p))


class RegistrySettings(unittest.TestCase):
    def test_switch_stored_across_runs(self):
        key = fresh_key("across")
        host = PeHost(key)
        p = host.run(["tap:200,100"])
        self.assertIn(b"GXOpenInput\nwrite plugin_daz_uvazivad/enable = 1\n", p.stdout, text(p))
        self.assertEqual(reg_value(key), ("REG_DWORD", "0x1"))

        p = host.run(["valid"])
        self.assertEqual(p.stdout, b"load DAZ_UVAZIVAD.plg\nregister\n"
                                   b"read plugin_daz_uvazivad/enable -> 1\nGXOpenInput\nplg_valid -> 3\n"
                                   b"unregister\nunload\n", text(p))

        p = host.run(["init", "tap:200,100"])
        self.assertIn(b"GXCloseInput\nwrite plugin_daz_uvazivad/enable = 0\n", p.stdout, text(p))
        self.assertEqual(reg_value(key), ("REG_DWORD", "0x0"))

        # Another host key is another host's settings.
        other = fresh_key("across-other")
        self.assertIn(b"read plugin_daz_uvazivad/enable -> 0\n", PeHost(other).run(["valid"]).stdout)
        self.assertIsNone(reg_value(other), "a read created the value")

    def test_values_stored_by_others(self):
        # reg.exe type and data, what the plug-in reads, whether it opens the input.
        # A value the store cannot use reads as 0, traced with the reason, which
        # stderr says too.
        cases = [
            ("REG_DWORD", "5", b"-> 5\nGXOpenInput\n"),
            ("REG_DWORD", "4294967295", b"-> -1\nGXOpenInput\n"),
            ("REG_DWORD", "0", b"-> 0\nplg_valid"),
            ("REG_SZ", "1", b"-> 0 (not a REG_DWORD: HKCU\\Software\\"),
            ("REG_QWORD", "1", b"-> 0 (not a REG_DWORD: HKCU\\Software\\"),
        ]
        for kind, data, expected in cases:
            with self.subTest(kind=kind, data=data):
                key = fresh_key("stored")
                add = wine("reg", "add", reg_key(key) + "\\" + SECTION, "/v", "enable", "/t", kind,
                           "/d", data, "/f")
                self.assertEqual(add.returncode, 0, text(add))
                p = PeHost(key).run(["valid", "tap:300,300"])
                self.assertIn(b"read plugin_daz_uvazivad/enable " + expected, p.stdout, text(p))
                if b"(" in expected:
                    said = b"plghost: read plugin_daz_uvazivad/enable " + expected
                    self.assertTrue(p.stderr.startswith(said), text(p))
                    self.assertEqual(p.stderr.count(b"\n"), 1, text(p))
                else:
                    self.assertEqual(p.stderr, b"", text(p))
        # A value of another type is replaced by the plug-in's own at the next toggle.
        p = PeHost(key).run(["tap:200,100"])
        self.assertIn(b"write plugin_daz_uvazivad/enable = 1\n", p.stdout, text(p))
        self.assertEqual(reg_value(key), ("REG_DWORD", "0x1"))

    def test_bad_host_key(self):
        # An empty one is a bad command line, as any empty value is.
        for key, says in [("", b"plghost: --host-key needs a value, not an empty one"),
                          ("a\\\\b", b"plghost: settings: bad host key"),
                          ("\\a", b"plghost: settings: bad host key")]:
            with self.subTest(key=key):
                p = wine(ARGS.plghost, "run", "--host-key", key, windows_path(ARGS.plugin), "valid")
                self.assertEqual((p.returncode, p.stdout), (2, b""), text(p))
                self.assertIn(says, p.stderr, text(p))


class WineStarts(unittest.TestCase):
    # Address-space randomization off (0x0040000, ADDR_NO_RANDOMIZE) in every
    # program the tests start under Wine and in those Wine starts for them:
    # with it on, about one start in a thousand fails in Wine's loader (see
    # docs/windows.md), too seldom for any one run of the tests to show.
    ADDR_NO_RANDOMIZE = 0x0040000

    def test_programs_and_their_children_run_unrandomized(self):
        # plghost.exe run keeps the plug-in in a second plghost.exe, which
        # Wine starts; this plug-in's load never ends. The output path, this
        # test's own, picks out both on their command lines.
        out = work_file("unrandomized.bmp")
        needle = os.path.basename(out).encode()
        hang = os.path.join(os.path.dirname(ARGS.plain_plugin), "validate_endless_load.plg")
        p = subprocess.Popen(RUNNER.argv(ARGS.plghost, "run", "--host-key", fresh_key("unrandomized"),
                                         "--out", windows_path(out), windows_path(hang), "valid"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ours():
            found = {}
            for pid, line in runner_module.live_processes("cmdline"):
                if needle in line and b"plghost" in line:
                    try:
                        with open("/proc/%d/personality" % pid) as f:
                            found[pid] = int(f.read(), 16)
                    except (OSError, ValueError):
                        pass
            return found

        try:
            self.assertTrue(runner_module.test_time.wait_for(lambda: len(ours()) >= 2 or p.poll() is not None,
                                                             120, 0.1), "the second plghost.exe never started")
            found = ours()
            self.assertGreaterEqual(len(found), 2, found)
            for pid, personality in found.items():
                self.assertTrue(personality & self.ADDR_NO_RANDOMIZE, "process %d: personality %#x" %
                                (pid, personality))
        finally:
            p.kill()
            p.wait()
            for pid in ours():
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    runner_module.add_arguments(parser)
    for name in ("--plghost", "--plugin", "--plain-plugin", "--moves-plugin", "--host-key-prefix", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--exceptions-cross-modules", choices=("yes", "no"), required=True,
                        help="whether an exception thrown in a DLL unwinds into the program's frames")
    global RUNNER
    ARGS, rest = parser.parse_known_args()
    RUNNER = runner_module.Runner.from_args(ARGS)
    if not RUNNER.wine:
        parser.error("the PE build's tests run under Wine: --runner wine")
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
