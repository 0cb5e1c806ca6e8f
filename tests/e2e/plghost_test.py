#!/usr/bin/env python3
"""plghost as a person runs it, on every build: the command line, the trace
on stdout, the image and settings files, one clear line on stderr for each
mistake, and what a plug-in breaks of a run.

    plghost_test.py --plghost PLGHOST --bin DIR --work DIR --host-key-prefix KEY
                    [--runner none|wine|qemu --runner-command CMD]

The cases that need what only a POSIX system has (links, FIFOs, modes and
the umask, /proc, signals) or a settings key file (the PE build keeps its
settings in the registry, which windows_test.py checks) are skipped under
Wine, each saying why.
"""
import argparse
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import files  # noqa: E402
import runner as runner_module  # noqa: E402
from runner import test_time  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
ARGS = None
RUNNER = None
KEY_FILE_ONLY = "the PE build keeps its settings in the registry (windows_test.py)"
POSIX_ONLY = "links, FIFOs and file modes are the POSIX builds' own"


def plugin(name):
    return os.path.join(ARGS.bin, name)


def ours():
    return plugin("DAZ_UVAZIVAD.plg")


def sample_canvas():
    """The sample canvas's pixels, as the default build wrote them untouched
    (the plug-in given no bytes of it)."""
    with open(os.path.join(GOLDEN, "canvas-bytes-0", "canvas.bmp"), "rb") as f:
        return files.bmp_pixels(f.read())


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def lines(data):
    return data.count(b"\n")


class MeasuredPopen(subprocess.Popen):
    """A process whose peak resident memory (KiB) is kept as it is reaped."""
    peak_kib = 0

    def _try_wait(self, wait_flags):
        try:
            pid, status, usage = os.wait4(self.pid, wait_flags)
        except ChildProcessError:
            return (self.pid, 0)
        if pid == self.pid:
            self.peak_kib = usage.ru_maxrss
        return (pid, status)


class Result:
    def __init__(self, status, out, err, peak_kib=0):
        self.status, self.out, self.err, self.peak_kib = status, out, err, peak_kib

    def __str__(self):
        return "exit %d\nstdout:\n%s\nstderr:\n%s" % (self.status, self.out.decode(errors="replace"),
                                                     self.err.decode(errors="replace"))


class Plghost(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = os.path.join(ARGS.work, self.id().rsplit(".", 2)[-2] + "." + self._testMethodName)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.host_key = "%s-%s" % (ARGS.host_key_prefix, self._testMethodName)
        if RUNNER.wine:
            RUNNER.reg_delete(self.host_key)

    def tearDown(self):
        if RUNNER.wine:
            RUNNER.reg_delete(self.host_key)

    def file(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def p(path):
        """path as plghost is given it and prints it."""
        return RUNNER.path(path)

    def settings(self):
        return self.file("settings.ini")

    @staticmethod
    def tmp_env(tmp):
        """The environment that points the temporary folder at tmp; under
        Wine none (the PE build's is Windows' TEMP, and Wine's own files go
        to TMPDIR)."""
        return {} if RUNNER.wine else {"TMPDIR": tmp}

    def assert_nothing_left_in(self, tmp):
        if not RUNNER.wine:
            self.assertEqual(os.listdir(tmp), [])

    def posix_only(self, why=POSIX_ONLY):
        if RUNNER.wine:
            self.skipTest(why)

    def run_plghost(self, *args, env=None, cwd=None):
        """plghost with args; under Wine a run's settings under this test's
        host key."""
        args = list(args)
        if RUNNER.wine and args and args[0] == "run":
            args[1:1] = ["--host-key", self.host_key]
        full_env = dict(os.environ, XDG_CONFIG_HOME=self.file("config"), **(env or {}))
        p = MeasuredPopen(RUNNER.argv(ARGS.plghost, *args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd, env=full_env)
        out, err = p.communicate(timeout=test_time.seconds(120))
        return Result(p.returncode, out, err, p.peak_kib)

    def run_ours(self, *options, calls=()):
        return self.run_plghost("run", "--settings", self.p(self.settings()), *options, self.p(ours()), *calls)




class Settings(Plghost):
    def test_the_switch_is_stored_across_runs(self):
        first = self.run_ours(calls=["tap:200,100"])
        self.assertEqual(first.status, 0, first)
        r = self.run_ours(calls=["init", "tap:200,100"])
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"read plugin_daz_uvazivad/enable -> 1\nGXOpenInput\nplg_init -> 1\n"
                      b"GXCloseInput\nwrite plugin_daz_uvazivad/enable = 0\n", r.out, r)

    def test_without_settings_it_uses_the_users_config_folder(self):
        self.posix_only(KEY_FILE_ONLY)
        r = self.run_plghost("run", ours(), "tap:200,100")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"enable=1", read(self.file("config/plghost/settings.ini")))

    def test_a_failed_write_is_traced_and_the_file_kept(self):
        self.posix_only(KEY_FILE_ONLY)
        original = b"# mine\n[plugin_daz_uvazivad]\nenable=0\n"
        write(self.settings(), original)
        os.chmod(self.settings(), 0o444)
        r = self.run_ours(calls=["tap:200,100"])
        self.assertEqual(r.status, 0, r)
        failed = b"write plugin_daz_uvazivad/enable = 1 failed: read-only: " + self.settings().encode()
        self.assertIn(failed + b"\n", r.out, r)
        # Said on stderr too, one line.
        self.assertEqual(r.err, b"plghost: " + failed + b"\n")
        self.assertEqual(read(self.settings()), original)

    def test_a_read_that_fails_says_why(self):
        # A read that finds something it cannot use gives the default, and
        # the trace and stderr say why; a byte order mark is no such thing.
        self.posix_only(KEY_FILE_ONLY)
        s = self.settings().encode()
        cases = [
            ("past 32 bits", b"[plugin_daz_uvazivad]\nenable=99999999999\n",
             b"0 (not a 32-bit integer in " + s + b": 99999999999)", True),
            ("a word", b"[plugin_daz_uvazivad]\nenable=on\n", b"0 (not an integer in " + s + b": ", True),
            ("unparseable", b"enable=1\n", b"0 (cannot parse " + s + b": ", True),
            ("byte order mark", b"\xEF\xBB\xBF[plugin_daz_uvazivad]\nenable=1\n", b"1\nGXOpenInput\n", False),
        ]
        for name, contents, traced, said in cases:
            with self.subTest(name):
                write(self.settings(), contents)
                r = self.run_ours(calls=["valid"])
                self.assertEqual(r.status, 0, r)
                line = b"read plugin_daz_uvazivad/enable -> " + traced
                self.assertIn(line, r.out, r)
                if said:
                    self.assertTrue(r.err.startswith(b"plghost: " + line), r)
                    self.assertEqual(lines(r.err), 1, r)
                else:
                    self.assertEqual(r.err, b"", r)
        # With the mark, the switch is stored, and the mark kept.
        self.assertEqual(self.run_ours(calls=["init", "tap:200,100"]).status, 0)
        self.assertEqual(read(self.settings()), b"\xEF\xBB\xBF[plugin_daz_uvazivad]\nenable=0\n")


class Canvas(Plghost):
    def test_the_outputs_stale_temporaries_are_removed(self):
        # --out's temporary files that a killed plghost left are removed by
        # the next successful write: its own pattern, older than a minute, only.
        out = self.file("out.bmp")
        cases = [("out.bmp.q1W2e3.tmp", 300, True), ("out.bmp.q1W2e4.tmp", 5, False),
                 ("out.bmp.tmp", 300, False), ("out.png.q1W2e3.tmp", 300, False)]
        for name, age, _ in cases:
            write(self.file(name), "partial")
            then = time.time() - age
            os.utime(self.file(name), (then, then))
        r = self.run_ours("--out", self.p(out))
        self.assertEqual(r.status, 0, r)
        for name, _, removed in cases:
            self.assertEqual(os.path.exists(self.file(name)), not removed, name)
        self.assertEqual(files.bmp_pixels(read(out)), sample_canvas())

    def test_only_a_plugin_that_asks_to_register_can_be_refused(self):
        # A load is refused only when the plug-in asked the class library to
        # register and was turned away: a plug-in that never asks never is.
        plain_trace = (b"load plain.plg\nplg_valid -> 3\nplg_init -> 1\nplg_info -> \"Plain C\"\n"
                       b"plg_update_submenu\nplg_submenu_up 5 5 -> 2\nplg_update_submenu\nplg_destroy\nunload\n")
        cases = [(ours(), True, 1, b"load DAZ_UVAZIVAD.plg\nload refused\n"),
                 (plugin("plain.plg"), False, 0, plain_trace),
                 (plugin("plain.plg"), True, 0, plain_trace)]
        # The plug-in's square, black after one tap, in the top-left corner;
        # the rest of the sample canvas as it was.
        expected = bytearray(sample_canvas())
        for y in range(10):
            at = (files.HEIGHT - 1 - y) * files.WIDTH * 3
            expected[at:at + 30] = bytes(30)
        for path, fail_attach, status, trace in cases:
            with self.subTest(plugin=os.path.basename(path), fail_attach=fail_attach):
                out = self.file("plain.bmp")
                if os.path.exists(out):
                    os.remove(out)
                args = ["run", "--settings", self.p(self.settings()), "--out", self.p(out)]
                args += ["--fail-attach"] if fail_attach else []
                r = self.run_plghost(*args, self.p(path), "valid", "init", "info", "paint", "tap:5,5",
                                     "paint", "destroy")
                self.assertEqual((r.status, r.out, r.err), (status, trace, b""), r)
                if status != 0:
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertTrue(files.bmp_pixels(read(out)) == bytes(expected))

    def test_a_bmp_canvas_comes_back_byte_for_byte(self):
        a, b = self.file("a.bmp"), self.file("b.bmp")
        self.assertEqual(self.run_ours("--out", self.p(a)).status, 0)
        self.assertTrue(files.bmp_pixels(read(a)) == sample_canvas())
        self.assertEqual(self.run_ours("--canvas", self.p(a), "--out", self.p(b)).status, 0)
        self.assertTrue(files.bmp_pixels(read(b)) == files.bmp_pixels(read(a)))

    def test_bmps_of_other_writers_are_read_to_the_same_pixels(self):
        sample = sample_canvas()
        for header, top_down in ((40, False), (40, True), (108, False), (124, False), (124, True)):
            with self.subTest(header=header, top_down=top_down):
                source, out = self.file("in.bmp"), self.file("out.bmp")
                write(source, files.bmp_file(files.WIDTH, files.HEIGHT, 24, header, top_down, sample))
                r = self.run_ours("--canvas", self.p(source), "--out", self.p(out))
                self.assertEqual(r.status, 0, r)
                self.assertTrue(files.bmp_pixels(read(out)) == sample)

    def test_a_png_canvas_is_converted_both_ways(self):
        png, bmp = self.file("c.png"), self.file("c.bmp")
        self.assertEqual(self.run_ours("--out", self.p(png)).status, 0)
        self.assertEqual(self.run_ours("--canvas", self.p(png), "--out", self.p(bmp)).status, 0)
        self.assertTrue(files.bmp_pixels(read(bmp)) == sample_canvas())

    def test_painting_changes_only_the_button_and_canvas_bytes_zero_nothing(self):
        painted, untouched = self.file("p.bmp"), self.file("u.bmp")
        self.assertEqual(self.run_ours("--out", self.p(painted), calls=["init", "paint"]).status, 0)
        self.assertEqual(self.run_ours("--canvas-bytes", "0", "--out", self.p(untouched),
                                       calls=["init", "paint"]).status, 0)
        before, after = sample_canvas(), files.bmp_pixels(read(painted))
        self.assertEqual(len(after), len(before))
        self.assertNotEqual(after, before)
        for i in range(len(after)):
            if after[i] != before[i]:
                x, y = i // 3 % files.WIDTH, files.HEIGHT - 1 - i // 3 // files.WIDTH
                self.assertTrue(180 <= x < 235 and 820 <= y < 840, "%d,%d" % (x, y))
        self.assertTrue(files.bmp_pixels(read(untouched)) == before)

    def test_a_decompression_bomb_is_refused_in_bounded_memory(self):
        # It inflates to 2 GB; refusing it takes no more memory than reading
        # an honest PNG canvas, give or take 8 MiB.
        self.posix_only("the peak memory of Wine's process is not plghost's own")
        bomb, honest = self.file("bomb.png"), self.file("honest.png")
        write(bomb, files.png_bomb(2 << 30))
        self.assertEqual(self.run_ours("--out", honest).status, 0)
        normal = self.run_ours("--canvas", honest)
        self.assertEqual(normal.status, 0, normal)
        refused = self.run_ours("--canvas", bomb)
        self.assertEqual(refused.status, 2, refused)
        self.assertIn(b"runs past its 240 x 1050 pixels", refused.err, refused)
        self.assertLessEqual(refused.peak_kib, normal.peak_kib + 8 * 1024,
                             "peak %d KiB, an honest canvas %d KiB" % (refused.peak_kib, normal.peak_kib))


class PluginOutput(Plghost):
    def test_what_the_plugin_prints_is_traced_as_its_own_where_it_printed_it(self):
        # On load, in calls and on unload, on stdout (buffered) and stderr, a
        # last line without its newline too: each a line of the trace marked
        # with its stream, escaped as the trace escapes, before plghost's own
        # line of the event; past 64 KiB between two lines, the rest counted.
        # Nothing of it on plghost's stderr, the same on every platform.
        load, unload = b"load printing.plg\nplug-in stdout: plug-in loaded\n", b"plug-in stderr: plug-in unloaded\nunload\n"
        cases = [  # calls | the trace between the load's lines and the unload's
            ([], b""),
            (["valid"], b"plug-in stdout: valid: one\nplug-in stdout: valid: two\nplug-in stderr: valid: on stderr\n"
                        b"plg_valid -> 3\n"),
            (["init", "destroy"], b"plg_init -> 1\nplg_destroy\n"),
            (["info"], b"plug-in stdout: info: a tab\\x09here, an escape \\x1b[1m\nplg_info -> \"Printing\"\n"),
            (["tap:3,4", "tap:5,6"], b"plug-in stderr: tap at 3, 4\nplg_submenu_up 3 4 -> 0\n"
                                     b"plug-in stderr: tap at 5, 6\nplg_submenu_up 5 6 -> 0\n"),
            (["paint"], b"plug-in stdout: " + b"x" * 65536 + b"\nplug-in stdout: ... (16384 more bytes)\n"
                        b"plg_update_submenu\n"),
        ]
        for calls, between in cases:
            with self.subTest(" ".join(calls)):
                r = self.run_plghost("run", "--settings", self.p(self.settings()), self.p(plugin("printing.plg")),
                                     *calls)
                self.assertEqual((r.status, r.err), (0, b""), r)
                self.assertEqual(r.out, load + between + unload)
        # Ending the process in a call: what it printed there is traced still.
        r = self.run_plghost("run", "--settings", self.p(self.settings()), self.p(plugin("printing.plg")),
                             "tap:-1,2")
        self.assertEqual((r.status, r.out), (3, load + b"plug-in stderr: tap at -1, 2\n"), r)
        self.assertTrue(r.err.endswith(b": the plug-in ended the process (exit status 9)\n"), r)


class Outputs(Plghost):
    def test_the_output_never_follows_a_link_planted_beside_it(self):
        self.posix_only()
        out, victim = self.file("out.bmp"), self.file("victim.txt")
        write(victim, "precious")
        for planted in ("out.bmp.tmp", "out.bmp.XXXXXX"):
            os.symlink(victim, self.file(planted))
        self.assertEqual(self.run_ours("--out", out).status, 0)
        self.assertEqual(read(victim), b"precious")
        self.assertTrue(files.bmp_pixels(read(out)) == sample_canvas())

    def test_the_output_keeps_what_it_replaces(self):
        # An existing --out file: a link is followed and kept, the file's
        # mode kept, a read-only file refused and left as it was.
        self.posix_only()
        cases = [("private", 0o600, False, False), ("linked", 0o640, True, False),
                 ("read-only", 0o444, False, True), ("read-only-linked", 0o400, True, True)]
        for name, mode, linked, refused in cases:
            with self.subTest(name):
                target = self.file(name + "-target.bmp")
                out = self.file(name + "-link.bmp") if linked else target
                write(target, "old")
                os.chmod(target, mode)
                # A relative link, resolved against its own folder.
                if linked:
                    os.symlink(os.path.basename(target), out)
                r = self.run_ours("--out", out)
                if refused:
                    self.assertEqual((r.status, r.err), (2, b"plghost: " + out.encode() + b": read-only\n"), r)
                    self.assertEqual(read(target), b"old")
                else:
                    self.assertEqual(r.status, 0, r)
                    self.assertTrue(files.bmp_pixels(read(target)) == sample_canvas())
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), mode)
                self.assertEqual(os.path.islink(out), linked)
        # No temporary file left beside them.
        for entry in os.listdir(self.dir):
            self.assertNotIn(".bmp.", entry)

    def test_an_output_that_is_no_regular_file_is_refused_and_kept(self):
        # Anything but a regular file, or a link to one, in place of --out or
        # --settings: refused with one line before any call, and left as it was.
        def fifo(p):
            os.mkfifo(p, 0o600)

        def to_fifo_relative(p):
            os.mkfifo(p + ".target", 0o600)
            os.symlink(os.path.basename(p) + ".target", p)

        def to_fifo(p):
            os.mkfifo(p + ".target", 0o600)
            os.symlink(p + ".target", p)

        # A null device of the test's own: were it replaced, nothing else is.
        def device(p):
            os.mknod(p, stat.S_IFCHR | 0o666, os.makedev(1, 3))

        def to_device(p):
            device(p + ".target")
            os.symlink(p + ".target", p)

        cases = [("fifo.bmp", "--out", fifo), ("fifo.ini", "--settings", fifo),
                 ("to-fifo.bmp", "--out", to_fifo_relative), ("to-fifo.ini", "--settings", to_fifo),
                 ("folder.bmp", "--out", os.mkdir),
                 ("device.bmp", "--out", device), ("to-device.bmp", "--out", to_device),
                 ("device.ini", "--settings", device)]
        for name, option, make in cases:
            with self.subTest(name):
                if RUNNER.wine and make is not os.mkdir:
                    continue  # POSIX_ONLY; windows_test.py has Windows' devices
                if make in (device, to_device) and os.geteuid() != 0:
                    continue  # making a device takes root
                path = self.file(name)
                make(path)
                before = (os.lstat(path), os.stat(path))
                args = ["run", option, self.p(path)]
                if option != "--settings":
                    args += ["--settings", self.p(self.settings())]
                r = self.run_plghost(*args, self.p(ours()), "init", "tap:200,100")
                self.assertEqual((r.status, r.out), (2, b""), r)
                self.assertTrue(r.err.startswith(b"plghost: "), r)
                self.assertIn(self.p(path).encode() + b": not a regular file\n", r.err, r)
                self.assertEqual(lines(r.err), 1, r)
                after = (os.lstat(path), os.stat(path))
                for was, now in zip(before, after):
                    self.assertEqual((now.st_mode, now.st_ino, now.st_rdev), (was.st_mode, was.st_ino, was.st_rdev))
        for entry in os.listdir(self.dir):
            self.assertNotIn(".tmp", entry)

    def test_a_plugin_that_moves_the_process_changes_nothing_plghost_writes(self):
        # A plug-in that moves to another folder, sets the umask to 0777 and
        # points the user's folders elsewhere in plg_init: the settings (named
        # relatively, or by default) and --out land where they were named,
        # with the modes a new file and folder get under the umask plghost
        # started with, and the lock file stays usable for the next writer.
        self.posix_only("modes and the umask are the POSIX builds' own (windows_test.py moves it too)")
        here, there = self.file("here"), self.file("there")
        os.makedirs(here)
        os.makedirs(there)
        mask = os.umask(0o22)
        os.umask(mask)
        env = {"PLG_TEST_CHDIR": there}
        moves = plugin("validate_moves_process.plg")
        # The test plug-in's button: 100 < x < 150, 40 < y < 60.
        r = self.run_plghost("run", "--settings", "s.ini", "--out", "o.bmp", moves, "init", "tap:120,50",
                             "paint", env=env, cwd=here)
        self.assertEqual((r.status, r.err), (0, b""), r)
        self.assertIn(b"write plugin_test/enable = 1\n", r.out, r)
        self.assertEqual(read(os.path.join(here, "s.ini")), b"[plugin_test]\nenable=1\n")
        self.assertEqual(len(files.bmp_pixels(read(os.path.join(here, "o.bmp")))), files.CANVAS_BYTES)
        for name in ("s.ini", "s.ini.lock", "o.bmp"):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(here, name)).st_mode), 0o666 & ~mask, name)
        self.assertEqual(os.listdir(there), [])
        # The next run's write takes the same lock file.
        again = self.run_plghost("run", "--settings", "s.ini", moves, "init", "tap:120,50", env=env, cwd=here)
        self.assertEqual(again.status, 0, again)
        self.assertEqual(read(os.path.join(here, "s.ini")), b"[plugin_test]\nenable=0\n")
        # The default settings file and the folders made for it.
        by_default = self.run_plghost("run", moves, "init", "tap:120,50", env=env, cwd=here)
        self.assertEqual(by_default.status, 0, by_default)
        self.assertEqual(read(self.file("config/plghost/settings.ini")), b"[plugin_test]\nenable=1\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.file("config/plghost")).st_mode), 0o777 & ~mask)
        self.assertEqual(os.listdir(there), [])


class Mistakes(Plghost):
    def test_each_mistake_gets_one_line_and_writes_nothing(self):
        # What plghost cannot use of what it was given (files, values, the
        # plug-in): one line, status 2, nothing written. (The bad command
        # lines, which add a line that says where to read more, are the
        # parser's own table in tests/cli.)
        out = self.file("out.bmp")
        write(self.file("small.bmp"), files.bmp_file(10, 10, 24))
        write(self.file("deep.bmp"), files.bmp_file(files.WIDTH, files.HEIGHT, 32))
        write(self.file("text.png"), "hello")
        whole = files.bmp_file(files.WIDTH, files.HEIGHT, 24, dib=sample_canvas())
        write(self.file("short.bmp"), whole[:1000])
        write(self.file("huge-idat.png"), files.png_with_huge_idat_length())
        # Inflates to 2 GB, far past the 756,000 bytes of its rows.
        write(self.file("bomb.png"), files.png_bomb(2 << 30))
        # A settings file of 3 GiB, sparse.
        write(self.file("huge.ini"), "[plugin_daz_uvazivad]\nenable=1\n")
        os.truncate(self.file("huge.ini"), 3 << 30)
        p, o = self.p, self.p(ours())
        posix = not RUNNER.wine
        if posix:
            os.mkfifo(self.file("pipe.bmp"), 0o600)
            os.symlink("loop", self.file("loop"))
            os.mkfifo(self.file("pipe.plg"), 0o600)
            os.symlink("pipe.plg", self.file("to-pipe.plg"))
        cases = [
            (True, ["--canvas", p(self.file("none.bmp")), o], "none.bmp: cannot open"),
            (True, ["--canvas", p(self.file("small.bmp")), o], "10 x 10 pixels, expected 240 x 1050"),
            (True, ["--canvas", p(self.file("deep.bmp")), o], "32-bit BMP, expected 24-bit"),
            (True, ["--canvas", p(self.file("text.png")), o], "not a BMP or PNG image"),
            (True, ["--canvas", p(self.file("huge-idat.png")), o],
             "huge-idat.png: truncated PNG: chunk IDAT at byte 33 says 4294967040 bytes"),
            (True, ["--canvas", p(self.file("bomb.png")), o],
             "bomb.png: PNG whose image data runs past its 240 x 1050 pixels"),
            (True, ["--canvas", p(self.dir), o], "is a directory"),
            (True, ["--canvas", p(self.file("short.bmp")), o], "truncated BMP (1000 of 756054 bytes)"),
            (posix, ["--canvas", self.file("pipe.bmp"), o], "not a regular file"),
            (posix, ["--canvas", "/dev/zero", o], "not a regular file"),
            (True, ["--canvas-bytes", "756001", o], "more than the canvas holds"),
            # After "--" nothing is an option.
            (True, ["--", "--canvas.plg", "valid"], "--canvas.plg: "),
            (posix, ["--settings", self.file("loop") + "/settings.ini", o],
             "loop/settings.ini: Too many levels of symbolic links"),
            (True, [p(self.file("absent.plg")), "valid"], "absent.plg"),
            (True, [p(plugin("missing_entry.plg")), "valid"], "missing entry point plg_submenu_up"),
            # A plug-in is a regular file, looked at before anything reads it
            # (a FIFO would hold the open for good).
            (posix, [self.file("pipe.plg"), "valid"], "pipe.plg: not a regular file"),
            (posix, [self.file("to-pipe.plg"), "valid"], "to-pipe.plg: not a regular file"),
            (posix, ["/dev/zero", "valid"], "/dev/zero: not a regular file"),
            (True, [p(self.dir), "valid"], ": not a regular file"),
            (posix, ["--settings", self.dir, o], "is a directory"),
            (posix, ["--settings", self.file("huge.ini"), o],
             "huge.ini: too large for a settings file (3221225472 bytes, at most 1048576)"),
        ]
        for runs, given, says in cases:
            if not runs:
                continue  # POSIX_ONLY, or a key file's (KEY_FILE_ONLY)
            with self.subTest(says):
                args = ["run", "--out", p(out)]
                if "--settings" not in given:
                    args += ["--settings", p(self.settings())]
                r = self.run_plghost(*args, *given)
                self.assertEqual(r.status, 2, r)
                self.assertTrue(r.err.startswith(b"plghost: "), r)
                self.assertIn(says.encode(), r.err.replace(b"\\", b"/"), r)
                self.assertEqual(lines(r.err), 1, r)
                self.assertFalse(os.path.exists(out))

    def test_an_unknown_image_type_is_refused_before_any_call(self):
        r = self.run_ours("--out", self.p(self.file("x.gif")), calls=["tap:200,100"])
        self.assertEqual((r.status, r.out), (2, b""), r)
        self.assertNotIn(b"enable=1", read(self.settings()))
        if RUNNER.wine:
            self.assertIsNone(RUNNER.reg_value(self.host_key, "plugin_daz_uvazivad", "enable"))

    def test_a_plugin_for_another_build_gets_one_line_naming_the_plghost_that_runs_it(self):
        # Windows CE on ARM, which no plghost loads: each command says in one
        # line what it is and which plghost runs it, rather than failing at
        # the load; validate runs the checks that read the file alone.
        path = self.file("device.plg")
        write(path, files.pe_dll(0x1c2, False, ["plg_valid", "plg_init", "plg_info", "plg_destroy",
                                                 "plg_update_submenu", "plg_submenu_up"]))
        says = b"a PE 32-bit ARM Thumb plug-in, and this plghost loads "
        cases = [(["run", "--settings", self.p(self.settings()), self.p(path), "valid", "paint"], 2, True,
                  b"plghost: " + self.p(path).encode() + b": " + says),
                 (["validate", self.p(path)], 1, False, b" checks that load it: " + says),
                 (["info", self.p(path)], 1, False, b"load           not tried: " + says)]
        for args, status, on_stderr, first_line in cases:
            with self.subTest(args[0]):
                r = self.run_plghost(*args)
                self.assertEqual(r.status, status, r)
                said = r.err if on_stderr else r.out
                at = said.find(first_line)
                self.assertNotEqual(at, -1, r)
                self.assertNotEqual(said.find(b"on the device alone", at), -1, r)
                # Said once, and no check of validate that loads it run on it.
                self.assertEqual(said.find(says, at + len(first_line)), -1, r)
                self.assertNotIn(b"FAIL ", r.out, r)
                if args[0] == "validate":
                    self.assertIn(b"\nPASS     exports           the six entry points are exported "
                                  b"(read from the file", r.out, r)
                if on_stderr:
                    self.assertEqual(lines(r.err), 1, r)
        # What the file holds is read all the same.
        info = self.run_plghost("info", self.p(path))
        self.assertIn(b"entry points   plg_valid plg_init plg_info plg_destroy plg_update_submenu "
                      b"plg_submenu_up\n", info.out, info)

    def test_paths_and_arguments_are_printed_escaped(self):
        # Paths and arguments with control bytes in them are printed escaped,
        # so that none can start a line of its own: one forged "plghost:" line
        # each would make, were they printed raw. (The bad command lines among
        # them are the parser's table's, in tests/cli.)
        self.posix_only("a file's name with a line break in it is the POSIX builds' own "
                        "(windows_test.py escapes the arguments)")
        forged = "\nplghost: forged"
        copied = self.file("x" + forged + ".plg")
        shutil.copyfile(plugin("plain.plg"), copied)
        ending = self.file("e" + forged + ".plg")
        shutil.copyfile(plugin("plain_end_in_init.plg"), ending)
        escaped = "\\x0aplghost: forged"
        not_folder = self.file("f" + forged)
        write(not_folder, "a file")
        cases = [
            (["run", self.file("absent" + forged + ".plg"), "valid"], "err", "absent" + escaped, 2),
            (["run", copied, "valid"], "out", "load x" + escaped + ".plg\n", 0),
            (["run", ending, "valid", "init"], "err", "e" + escaped + ".plg: the plug-in ended", 3),
            (["run", "--out", "o" + forged + ".gif", ours()], "err", "o" + escaped + ".gif: unknown image type", 2),
            (["run", "--canvas", self.file("c" + forged + ".bmp"), ours()], "err", "c" + escaped + ".bmp: cannot open", 2),
            (["demo", "--out-dir", self.file("d" + forged)], "out", "d" + escaped + "/canvas-off.png\n", 0),
            (["new", not_folder], "err", "f" + escaped + " exists and is not a folder", 2),
            (["new", self.file("n" + forged)], "out", "n" + escaped + "/CMakeLists.txt\n", 0),
        ]
        for args, stream, says, status in cases:
            with self.subTest(says):
                if args[0] == "run":
                    args[1:1] = ["--settings", self.settings()]
                r = self.run_plghost(*args)
                self.assertEqual(r.status, status, r)
                self.assertIn(says.encode(), r.out if stream == "out" else r.err, r)
                self.assertNotIn(b"\nplghost: forged", r.out + r.err, r)


class New(Plghost):
    def test_new_refuses_links_and_names_what_it_made(self):
        # A link where the folder is named, or where a parent would be made,
        # is a name that exists: refused in one line, and left as it was.
        os.symlink(self.file("nowhere"), self.file("dangling"))
        os.makedirs(self.file("empty"))
        os.symlink(self.file("empty"), self.file("to-empty"))
        cases = [("dangling", self.file("dangling")), ("dangling/sub", self.file("dangling"))]
        if not RUNNER.wine:  # Wine shows a link to a folder as that folder
            cases.append(("to-empty", self.file("to-empty")))
        for name, link in cases:
            with self.subTest(name):
                before = os.readlink(link)
                r = self.run_plghost("new", self.p(self.file(name)))
                self.assertEqual((r.status, r.out), (2, b""), r)
                self.assertTrue(r.err.startswith(b"plghost: "), r)
                self.assertEqual(lines(r.err), 1, r)
                self.assertEqual(os.readlink(link), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["dangling", "empty", "to-empty"])
        self.assertEqual(os.listdir(self.file("empty")), [])

        # A name CMake keeps for a target of its own becomes another; the
        # printed command pastes as it is, whatever the folder's name.
        for folder, source in [("test", "plugin_test.c"), ("Night Mode", "night_mode.c")]:
            with self.subTest(folder):
                r = self.run_plghost("new", self.p(self.file(folder)))
                self.assertEqual(r.status, 0, r)
                self.assertTrue(os.path.isfile(os.path.join(self.file(folder), source)), r)
                command = r.out.decode().splitlines()[-1].split(": ", 1)[1]
                if RUNNER.wine:
                    self.assertIn(' -S "%s" -B "' % self.p(self.file(folder)), command)
                else:
                    words = shlex.split(command)
                    self.assertEqual(words[:4], ["cmake", "-S", self.file(folder), "-B"], command)


class Demo(Plghost):
    PICTURES = ("canvas-off.png", "canvas-on.png", "submenu-off-on.png")

    def test_the_demo_writes_its_pictures_and_touches_nothing_else(self):
        out, tmp = self.file("demo"), self.file("tmp")
        os.makedirs(out)
        os.makedirs(tmp)
        # Another program's settings in the folder stay as they are.
        foreign = b"[other]\nkey=1\n[plugin_daz_uvazivad]\nenable=1\n"
        write(os.path.join(out, "settings.ini"), foreign)
        env = self.tmp_env(tmp)
        r = self.run_plghost("demo", "--out-dir", self.p(out), env=env)
        self.assertEqual(r.status, 0, r)
        for name in self.PICTURES:
            self.assertIn(name.encode(), r.out, r)
            self.assertGreater(os.path.getsize(os.path.join(out, name)), 0)
        self.assertNotEqual(read(os.path.join(out, "canvas-off.png")), read(os.path.join(out, "canvas-on.png")))
        # Its own settings start with the switch off and are gone after.
        self.assertIn(b"read plugin_daz_uvazivad/enable -> 0\n", r.out, r)
        self.assertIn(b"write plugin_daz_uvazivad/enable = 1\n", r.out, r)
        self.assertEqual(read(os.path.join(out, "settings.ini")), foreign)
        self.assert_nothing_left_in(tmp)
        self.assertFalse(os.path.exists(self.file("config/plghost/settings.ini")))

        # A folder holding any of its pictures is refused, and nothing
        # changes, unless --force; a link counts even when it leads nowhere.
        before = read(os.path.join(out, "canvas-on.png"))
        os.makedirs(self.file("other"))
        write(self.file("other/canvas-on.png"), "another program's")
        refused = [(out, "canvas-off.png"), (self.file("other"), "canvas-on.png")]
        if not RUNNER.wine:  # POSIX_ONLY
            os.makedirs(self.file("linked"))
            os.symlink(self.file("nowhere"), self.file("linked/submenu-off-on.png"))
            refused.append((self.file("linked"), "submenu-off-on.png"))
        for folder, name in refused:
            with self.subTest(folder):
                kept = read(os.path.join(folder, name))
                again = self.run_plghost("demo", "--out-dir", self.p(folder), env=env)
                self.assertEqual((again.status, again.out), (2, b""), again)
                self.assertIn(name.encode() + b" exists; plghost demo replaces it only with --force", again.err, again)
                self.assertEqual(lines(again.err), 1, again)
                self.assertEqual(read(os.path.join(folder, name)), kept)
        self.assertFalse(os.path.exists(self.file("other/canvas-off.png")))
        self.assertFalse(os.path.lexists(self.file("nowhere")))
        forced = self.run_plghost("demo", "--force", "--out-dir", self.p(out), env=env)
        self.assertEqual(forced.status, 0, forced)
        self.assertEqual(forced.out, r.out)
        self.assertEqual(read(os.path.join(out, "canvas-on.png")), before)
        self.assertEqual(read(os.path.join(out, "settings.ini")), foreign)
        self.assert_nothing_left_in(tmp)

    def test_the_demo_refuses_a_picture_that_is_no_regular_file_before_any_call(self):
        # Even with --force: no call traced, no other picture written.
        tmp = self.file("tmp")
        os.makedirs(tmp)

        def fifo(p):
            os.mkfifo(p, 0o600)

        def to_fifo(p):
            os.mkfifo(p + ".target", 0o600)
            os.symlink(p + ".target", p)

        for picture, make in (("canvas-on.png", fifo), ("submenu-off-on.png", os.mkdir),
                              ("canvas-off.png", to_fifo)):
            if RUNNER.wine and make is not os.mkdir:
                continue  # POSIX_ONLY
            with self.subTest(picture):
                out = self.file("demo-" + picture)
                os.makedirs(out)
                path = os.path.join(out, picture)
                make(path)
                r = self.run_plghost("demo", "--force", "--out-dir", self.p(out), env=self.tmp_env(tmp))
                self.assertEqual((r.status, r.out), (2, b""), r)
                self.assertEqual(r.err, b"plghost: " + self.p(path).encode() + b": not a regular file\n", r)
                for name in self.PICTURES:
                    if name != picture:
                        self.assertFalse(os.path.lexists(os.path.join(out, name)), name)
                self.assert_nothing_left_in(tmp)


def process_with_entry(entry):
    """Whether a process of this user still runs with entry ("NAME=value") in
    its environment."""
    needle = b"\0" + entry.encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        environment = read("/proc/%s/environ" % pid)
        status = read("/proc/%s/stat" % pid)
        close = status.rfind(b")")
        zombie = close != -1 and close + 2 < len(status) and status[close + 2:close + 3] == b"Z"
        if not zombie and needle in b"\0" + environment + b"\0":
            return True
    return False


class BrokenPlugins(Plghost):
    def test_a_plugin_that_ends_the_process_is_status_three(self):
        # An end of the process that is not plghost's own is status 3 and a
        # line saying so, whatever status the plug-in chose; the trace up to
        # it is kept.
        self.posix_only("windows_test.py ends the PE build's process so")
        for name, trace, how in (("plain_end_at_load.plg", b"load plain_end_at_load.plg\n", b"(exit status 0)"),
                                 ("plain_end_in_init.plg", b"load plain_end_in_init.plg\nplg_valid -> 3\n",
                                  b"(exit status 7)")):
            with self.subTest(name):
                out = self.file("out.bmp")
                r = self.run_ours_plugin(plugin(name), "--out", out, calls=["valid", "init", "paint"])
                self.assertEqual((r.status, r.out), (3, trace), r)
                self.assertEqual(r.err, b"plghost: " + plugin(name).encode() +
                                 b": the plug-in ended the process " + how + b"\n")
                self.assertFalse(os.path.exists(out))
        # plghost's own statuses pass through as they were.
        self.assertEqual(self.run_ours_plugin(plugin("plain.plg"), calls=["valid", "init"]).status, 0)
        self.assertEqual(self.run_ours_plugin(plugin("missing_entry.plg"), calls=["valid"]).status, 2)
        self.assertEqual(self.run_ours("--fail-attach", calls=["valid"]).status, 1)

    def run_ours_plugin(self, path, *options, calls=()):
        return self.run_plghost("run", "--settings", self.p(self.settings()), *options, self.p(path), *calls)

    def test_what_a_plugin_breaks_of_the_run_is_said_in_one_line(self):
        # Status 3 unless every call ran and the trace is whole: an exception
        # out of an entry point, a stop that would hang the run, plghost's
        # output closed (the calls ran and --out was written: the line says
        # what was lost), and processes left running (ended, and counted).
        self.posix_only("windows_test.py breaks the PE build's runs, which end otherwise")
        cases = [
            ("throws", 3, b"load validate_throws.plg\nregister\nunregister\nunload\n",
             b"plg_valid threw a C++ exception: valid gave up", False),
            ("stops", 3, b"load validate_stops.plg\nregister\n",
             b"the plug-in stopped the process (SIGSTOP); ended it", False),
            ("closes_descriptors", 3, b"plg_valid -> 3\nread plugin_test/enable -> 0\n",
             b"the plug-in closed plghost's standard output and error: the trace is incomplete", True),
            ("escaped_child", 0, b"unregister\nunload\n", b"the plug-in left 1 process running; ended it", True),
        ]
        for name, status, trace_end, said, written in cases:
            with self.subTest(name):
                # qemu-user refuses the subreaper, and there a process that
                # detached itself by a fork alone escapes
                # (docs/hostile-plugins.md).
                if RUNNER.kind == "qemu" and name == "escaped_child":
                    print("not run under qemu, which refuses the subreaper: " + name)
                    continue
                out, path = self.file("out.bmp"), plugin("validate_%s.plg" % name)
                if os.path.exists(out):
                    os.remove(out)
                # Inherited by whatever the plug-in starts: what finds it after.
                mark = "PLG_TEST_RUN_MARK=%d-%s" % (os.getpid(), name)
                key, value = mark.split("=")
                r = self.run_plghost("run", "--settings", self.settings(), "--out", out, path, "valid", "init",
                                     "paint", env={key: value})
                self.assertEqual(r.status, status, r)
                self.assertEqual(r.err, b"plghost: " + path.encode() + b": " + said + b"\n")
                self.assertTrue(r.out.endswith(trace_end), r)
                self.assertEqual(os.path.exists(out), written)
                if written:
                    self.assertEqual(len(files.bmp_pixels(read(out))), files.CANVAS_BYTES)
                self.assertFalse(process_with_entry(mark))


class Info(Plghost):
    def test_info_reports_a_throw_or_a_hang_as_a_fault(self):
        # plghost info loads in a child with a time limit: what the plug-in
        # does wrong there is its finding (status 1, the rest of the report
        # given), and nothing is left in the temporary folder.
        self.posix_only("windows_test.py has the PE build's throw, which ends its child otherwise")
        cases = [("throws", ["load           loaded", "plg_valid      no result", "display name   \"Test plug-in\"",
                             "fault          plg_valid threw a C++ exception: valid gave up"]),
                 ("endless_load", ["load           did not finish", "fault          no answer within 1 s in load"])]
        for name, expected in cases:
            with self.subTest(name):
                tmp = self.file("tmp-" + name)
                os.makedirs(tmp)
                r = self.run_plghost("info", "--timeout", "1", plugin("validate_%s.plg" % name), env={"TMPDIR": tmp})
                self.assertEqual((r.status, r.err), (1, b""), r)
                for line in expected:
                    self.assertIn(("\n" + line + "\n").encode(), r.out, r)
                self.assertEqual(os.listdir(tmp), [])

    def test_info_killed_while_the_plugin_hangs_leaves_nothing(self):
        # Stopped by a signal while the plug-in hangs in its load, it removes
        # its temporary folder and leaves no process behind.
        self.posix_only("signals are the POSIX builds' own (survivors_test.py ends the PE build's)")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                tmp = self.file("tmp-%d" % sig)
                os.makedirs(tmp)
                mark = "%d-%d" % (os.getpid(), sig)
                # The signal's default action, whatever this process ignores.
                p = subprocess.Popen(RUNNER.argv(ARGS.plghost, "info", "--timeout", "60",
                                                 plugin("validate_endless_load.plg")),
                                     stdout=subprocess.DEVNULL,
                                     env=dict(os.environ, TMPDIR=tmp, PLG_TEST_INFO_MARK=mark),
                                     preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))

                # Until the load has begun: the harness's folder is there,
                # inside the child's.
                def harness_folder():
                    return any(os.path.isdir(os.path.join(tmp, d)) and os.listdir(os.path.join(tmp, d))
                               for d in os.listdir(tmp))

                self.assertTrue(test_time.wait_for(harness_folder, 10, 0.01))
                p.send_signal(sig)
                p.wait(timeout=test_time.seconds(60))
                self.assertEqual(p.returncode, -sig)
                # Its child is gone and the folder removed before it ends:
                # nothing is waited for now.
                entry = "PLG_TEST_INFO_MARK=" + mark
                self.assertEqual(os.listdir(tmp), [])
                self.assertFalse(process_with_entry(entry))


class OwnFaults(Plghost):
    """What goes wrong with plghost's own output, or with plghost itself
    (a signal), is never said to be the plug-in's doing, and leaves nothing."""

    def start(self, args, env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE):
        # The signals' default actions, whatever this process ignores.
        return subprocess.Popen(RUNNER.argv(ARGS.plghost, *args), stdout=stdout, stderr=stderr,
                                env=dict(os.environ, XDG_CONFIG_HOME=self.file("config"), **env),
                                preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in
                                                    (signal.SIGINT, signal.SIGPIPE)])

    def test_a_write_error_on_plghosts_own_output_is_its_own(self):
        # A closed pipe ends plghost quietly with SIGPIPE's status; a full
        # disk or a descriptor closed from the start, with one line on the
        # other stream and status 2; the plug-in is not blamed, nothing is
        # left in TMPDIR, and no process of it runs on.
        self.posix_only("a closed pipe, /dev/full and a closed descriptor are the POSIX builds' own here")
        settings = self.settings()
        run = ["run", "--settings", settings, ours(), "valid", "init", "info", "paint"]
        random = ["run", "--random", "50", ours()]
        full_out = b"plghost: cannot write to its standard output: No space left on device\n"
        # Where a report was flushed before the end, its error's reason is gone.
        full = b"plghost: cannot write to its standard output"
        missing = ["run", "--settings", settings, plugin("missing_entry.plg"), "valid"]
        # What a plug-in prints is written by plghost, in its trace.
        printing = ["run", "--settings", settings, plugin("printing.plg"), "valid", "info", "paint"]
        cases = [  # command | stdout | stderr | status | what the working stream begins with
            (run, "closed pipe", "pipe", -signal.SIGPIPE, b""),
            (random, "closed pipe", "pipe", -signal.SIGPIPE, b""),
            (missing, "pipe", "closed pipe", -signal.SIGPIPE, b"load missing_entry.plg\n"),
            (run, "/dev/full", "pipe", 2, full_out),
            (printing, "closed pipe", "pipe", -signal.SIGPIPE, b""),
            (printing, "/dev/full", "pipe", 2, full_out),
            (random, "/dev/full", "pipe", 2, full_out),
            (run, "closed", "pipe", 2, b"plghost: cannot write to its standard output: Bad file descriptor\n"),
            (missing, "pipe", "/dev/full", 2,
             b"load missing_entry.plg\nplghost: cannot write to its standard error: No space left on device\n"),
            (["info", ours()], "closed pipe", "pipe", -signal.SIGPIPE, b""),
            (["info", ours()], "/dev/full", "pipe", 2, full),
            (["validate", "--only", "results", ours()], "closed pipe", "pipe", -signal.SIGPIPE, b""),
            (["validate", "--only", "results", ours()], "/dev/full", "pipe", 2, full),
        ]
        for number, (args, out, err, status, says) in enumerate(cases):
            with self.subTest(" ".join(args[:2]) + ", stdout " + out + ", stderr " + err):
                tmp = self.file("tmp-%d" % number)
                os.makedirs(tmp)
                mark = "%d-own-%d" % (os.getpid(), number)
                ends, keep = {}, []
                for fd, how in ((1, out), (2, err)):
                    if how == "pipe":
                        ends[fd] = subprocess.PIPE
                    elif how == "closed pipe":
                        read_end, write_end = os.pipe()
                        os.close(read_end)
                        ends[fd] = write_end
                        keep.append(write_end)
                    elif how == "closed":
                        ends[fd] = None
                    else:
                        ends[fd] = open(how, "wb")
                        keep.append(ends[fd])
                env = {"TMPDIR": tmp, "PLG_TEST_OWN_MARK": mark}
                if ends[1] is None:
                    # Closed before plghost starts: a shell's ">&-".
                    p = subprocess.Popen(["sh", "-c", 'exec "$@" >&-', "sh"] + RUNNER.argv(ARGS.plghost, *args),
                                         stderr=subprocess.PIPE, env=dict(os.environ, **env))
                else:
                    p = self.start(args, env, stdout=ends[1], stderr=ends[2])
                for k in keep:
                    os.close(k) if isinstance(k, int) else k.close()
                captured_out, captured_err = p.communicate(timeout=test_time.seconds(120))
                working = captured_err if err == "pipe" else captured_out
                self.assertEqual(p.returncode, status, (captured_out, captured_err))
                self.assertTrue(working.startswith(says), (captured_out, captured_err))
                self.assertEqual(lines(working), lines(says) if says.endswith(b"\n") or not says else 1, working)
                self.assertNotIn(b"plug-in", (captured_err or b"") + (captured_out or b""))
                self.assertEqual(os.listdir(tmp), [])
                self.assertFalse(process_with_entry("PLG_TEST_OWN_MARK=" + mark))

    def test_a_signal_ends_each_command_after_its_children_and_folders(self):
        # SIGINT, SIGTERM or SIGHUP while the plug-in hangs in a call: the
        # command ends with the signal's status only once the plug-in's
        # processes are gone and its temporary folders removed.
        self.posix_only("signals are the POSIX builds' own (survivors_test.py ends the PE build's)")
        commands = [
            ("run", ["run", "--random", "200", plugin("validate_endless_tap.plg")]),
            ("info", ["info", "--timeout", "60", plugin("validate_endless_load.plg")]),
            ("validate", ["validate", "--only", "taps", "--timeout", "60", plugin("validate_escaped_child_hang.plg")]),
        ]
        for name, args in commands:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(name + " " + sig.name):
                    tmp = self.file("tmp-%s-%d" % (name, sig))
                    os.makedirs(tmp)
                    entry = "PLG_TEST_SIGNAL_MARK=%d-%s-%d" % (os.getpid(), name, sig)
                    key, value = entry.split("=")
                    p = self.start(args, {"TMPDIR": tmp, key: value})

                    # Until the plug-in runs, in a process below plghost's.
                    def started():
                        return os.listdir(tmp) and any(
                            pid != p.pid for pid, _ in runner_module.live_processes("environ")
                            if entry.encode() in _)

                    self.assertTrue(test_time.wait_for(started, 20, 0.01))
                    time.sleep(0.2)
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=test_time.seconds(60))
                    self.assertEqual((p.returncode, err), (-sig, b""))
                    self.assertEqual(os.listdir(tmp), [])
                    self.assertFalse(process_with_entry(entry))

    def test_the_calls_process_dies_with_plghost(self):
        # plghost run killed (SIGKILL, which it cannot catch) while the
        # plug-in hangs in a call: the process making the calls goes too.
        self.posix_only("the parent-death signal is Linux's (a job object ends the PE build's)")
        entry = "PLG_TEST_DEATH_MARK=%d" % os.getpid()
        key, value = entry.split("=")
        p = self.start(["run", "--settings", self.settings(), plugin("validate_endless_tap.plg"), "valid", "init",
                        "tap:1,1"], {key: value}, stderr=subprocess.DEVNULL)

        def calls_running():
            return any(pid != p.pid for pid, env in runner_module.live_processes("environ") if entry.encode() in env)

        self.assertTrue(test_time.wait_for(calls_running, 20, 0.01))
        p.kill()
        p.wait(timeout=test_time.seconds(60))
        self.assertTrue(test_time.wait_for(lambda: not process_with_entry(entry), 10, 0.01))


class Help(Plghost):
    def test_help_and_version(self):
        # (No command, or an unknown one, is a bad command line: the parser's
        # table in tests/cli.)
        help_ = self.run_plghost("--help")
        self.assertEqual(help_.status, 0, help_)
        self.assertIn(b"usage: plghost run", help_.out)
        version = self.run_plghost("--version")
        self.assertEqual(version.status, 0, version)
        self.assertTrue(version.out.startswith(b"plghost "), version)
        # A command's --help among its options prints its usage alone.
        for command, option, value in (("run", "--settings", self.settings()), ("demo", "--out-dir", self.dir)):
            with self.subTest(command):
                own = self.run_plghost(command, option, self.p(value), "--help")
                self.assertEqual(own.status, 0, own)
                self.assertTrue(own.out.startswith(b"usage: plghost " + command.encode() + b" "), own)
                self.assertNotIn(b"plghost validate", own.out)
        # "--" ends the options.
        plain = self.run_plghost("run", "--settings", self.p(self.settings()), "--", self.p(plugin("plain.plg")),
                                 "valid")
        self.assertEqual(plain.status, 0, plain)


def main():
    global ARGS, RUNNER
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plghost", required=True)
    parser.add_argument("--bin", required=True, help="the build's bin folder: the plug-ins")
    parser.add_argument("--work", required=True, help="a folder for the runs' files")
    parser.add_argument("--host-key-prefix", default="plghost-e2e-cases", help="under Wine: the tests' host keys")
    runner_module.add_arguments(parser)
    ARGS, rest = parser.parse_known_args()
    RUNNER = runner_module.Runner.from_args(ARGS)
    ARGS.plghost, ARGS.bin, ARGS.work = (os.path.abspath(p) for p in (ARGS.plghost, ARGS.bin, ARGS.work))
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
