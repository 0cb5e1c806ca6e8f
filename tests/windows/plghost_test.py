#!/usr/bin/python3
"""End-to-end tests of the PE build through plghost.exe under Wine.

The PE build must behave as the ELF build does: for the same calls, the same
trace (byte for byte), the same exit status and the same canvas bytes, checked
against the Linux build's plghost. Its settings live in Wine's registry, under
HKCU\\Software\\<host key>, and are read back with Wine's reg.exe.

    plghost_test.py --wine "CMD;ARGS" --plghost plghost.exe --plugin DAZ_UVAZIVAD.plg
                    --plain-plugin plain.plg --native-bin DIR --host-key-prefix KEY
                    --work DIR --expected TRACE
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_time  # noqa: E402

ARGS = None
SECTION = "plugin_daz_uvazivad"


def windows_path(path):
    # Wine maps drive Z: to the root of the file system.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(command):
    return subprocess.run(command, capture_output=True, timeout=test_time.seconds(120))


def wine(*args):
    return run(ARGS.wine + list(args))


def wine_in(cwd, env, *args):
    """wine(*args) started in the folder cwd, with env added to the environment."""
    return subprocess.run(ARGS.wine + list(args), capture_output=True, timeout=120, cwd=cwd,
                          env=dict(os.environ, **env))


def reg_key(host_key):
    return "HKCU\\Software\\" + host_key


def fresh_key(name):
    key = ARGS.host_key_prefix + "-" + name
    wine("reg", "delete", reg_key(key), "/f")
    return key


def reg_value(host_key):
    """(type, data) of the stored switch, or None."""
    p = wine("reg", "query", reg_key(host_key) + "\\" + SECTION, "/v", "enable")
    m = re.search(rb"^\s*enable\s+(REG_\w+)\s+(\S*)", p.stdout, re.M)
    return (m.group(1).decode(), m.group(2).decode()) if p.returncode == 0 and m else None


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


class NativeHost:
    """The Linux build's plghost with its plug-in, settings in a key file."""

    def __init__(self, name):
        self.settings = work_file(name + ".ini")
        if os.path.exists(self.settings):
            os.remove(self.settings)

    def run(self, calls, options=(), out=None, plugin="DAZ_UVAZIVAD.plg"):
        # A host key is accepted and means nothing to a key-file build.
        extra = list(options) + (["--out", out] if out else [])
        return run([os.path.join(ARGS.native_bin, "plghost"), "run", "--settings", self.settings,
                    "--host-key", "ignored", *extra, os.path.join(ARGS.native_bin, plugin),
                    *calls])


def text(p):
    return "exit %d\nstdout:\n%s\nstderr:\n%s" % (p.returncode, p.stdout.decode(errors="replace"),
                                                 p.stderr.decode(errors="replace"))


class TypicalTap(unittest.TestCase):
    def test_trace_of_the_typical_tap(self):
        p = PeHost(fresh_key("typical")).run(["valid", "init", "info", "paint", "tap:200,100", "destroy"])
        with open(ARGS.expected, "rb") as f:
            expected = f.read()
        self.assertEqual(p.stdout, expected, text(p))
        self.assertEqual((p.returncode, p.stderr), (0, b""), text(p))


class SameAsElf(unittest.TestCase):
    """Each case runs on both builds from fresh settings; everything must match."""

    def setUp(self):
        # A canvas unlike the built-in one, written by the ELF build: the switch
        # on, painted.
        self.canvas_in = work_file("canvas-in.bmp")
        p = NativeHost("canvas-in").run(["init", "paint", "tap:200,100", "paint"], out=self.canvas_in)
        self.assertEqual(p.returncode, 0, text(p))

    PLAIN_CALLS = ["valid", "init", "info", "paint", "tap:5,5", "paint", "destroy"]

    def cases(self):
        return [
            # name, options, calls, canvas written as[, the plain plug-in in place of ours]
            ("typical tap, painted again", [], ["valid", "init", "info", "paint", "tap:200,100", "paint",
                                               "destroy"], ".bmp"),
            ("switch off: the face greyed", [], ["init", "paint"], ".bmp"),
            ("paint before init, taps on and inside the hit rectangle's edges", [],
             ["paint", "tap:180,100", "tap:230,100", "tap:200,90", "tap:200,110", "tap:181,91",
              "tap:229,109", "paint", "init", "paint"], ".bmp"),
            ("canvas_bytes 0 draws nothing", ["--canvas-bytes", "0"],
             ["init", "paint", "tap:200,100", "paint"], ".bmp"),
            ("a short canvas_bytes", ["--canvas-bytes", "600000"], ["init", "tap:200,100", "paint"], ".bmp"),
            ("a BMP canvas in, switched off again", ["--canvas", self.canvas_in],
             ["init", "paint", "tap:200,100", "paint"], ".bmp"),
            ("the canvas out as PNG", [], ["init", "tap:200,100", "paint"], ".png"),
            ("refused attach", ["--fail-attach"], ["valid", "init"], ".bmp"),
            # It never asks the class library to register: nothing refuses it.
            ("a plain plug-in, no stand-in", [], self.PLAIN_CALLS, ".bmp", True),
            ("a plain plug-in, the class library refusing", ["--fail-attach"], self.PLAIN_CALLS, ".bmp",
             True),
        ]

    def test_cases(self):
        for number, (name, options, calls, ext, *plain) in enumerate(self.cases()):
            with self.subTest(name):
                elf_out, pe_out = work_file("elf-%d%s" % (number, ext)), work_file("pe-%d%s" % (number, ext))
                for f in (elf_out, pe_out):
                    if os.path.exists(f):
                        os.remove(f)
                pe_options = [windows_path(o) if o == self.canvas_in else o for o in options]
                elf_plugin, pe_plugin = ("plain.plg", ARGS.plain_plugin) if plain else ("DAZ_UVAZIVAD.plg", None)
                elf = NativeHost("case-%d" % number).run(calls, options, elf_out, elf_plugin)
                pe = PeHost(fresh_key("case-%d" % number)).run(calls, pe_options, pe_out, pe_plugin)
                self.assertEqual(pe.stdout, elf.stdout, "trace\nPE: " + text(pe) + "\nELF: " + text(elf))
                self.assertEqual((pe.returncode, pe.stderr), (elf.returncode, elf.stderr), text(pe))
                self.assertEqual(os.path.exists(pe_out), os.path.exists(elf_out))
                if os.path.exists(elf_out):
                    with open(elf_out, "rb") as a, open(pe_out, "rb") as b:
                        self.assertTrue(a.read() == b.read(), "canvas bytes differ: %s %s" % (elf_out, pe_out))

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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True, help="the Wine command, a CMake list")
    for name in ("--plghost", "--plugin", "--plain-plugin", "--moves-plugin", "--native-bin", "--host-key-prefix",
                 "--work", "--expected"):
        parser.add_argument(name, required=True)
    parser.add_argument("--exceptions-cross-modules", choices=("yes", "no"), required=True,
                        help="whether an exception thrown in a DLL unwinds into the program's frames")
    ARGS, rest = parser.parse_known_args()
    ARGS.wine = [w for w in ARGS.wine.split(";") if w]
    native = os.path.join(ARGS.native_bin, "plghost")
    if not os.access(native, os.X_OK):
        print("no Linux plghost at %s: build the default preset first" % native, file=sys.stderr)
        return 1
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
