#!/usr/bin/python3
"""What plghost prints and writes about a plug-in that cannot bend it.

validate on a plug-in whose name holds Windows-1252 letters, escape
sequences, a carriage return and a forged report line (and, where file names
are bytes, at a path that is no UTF-8): the JSON is valid UTF-8 JSON with the
stray bytes as Latin-1, the text report is printable ASCII with the bytes as
\\xHH, and the verdicts are the plug-in's own. info --json on our plug-in, the
plain plug-in and a file that is no plug-in. Where the report goes: where it
was named, though the plug-in changes the working folder, and never in place
of anything but a regular file.

    report_forms.py --plghost P --emulator "CMD|ARGS" --hostile H.plg --forged-fact F.plg
                    --forged-verdict V.plg --moves M.plg --ours O.plg --plain PLAIN.plg
                    --not-plugin FILE --work DIR [--timeout S]

--emulator is Wine's command, for plghost.exe; a build for another processor
runs plghost through PLG_EMULATOR's command instead (split as a shell would).
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_time  # noqa: E402

ARGS = None
# The name the hostile plug-in gives, as bytes.
NAME = (b"Caf\xe9 \x93na\xefve\x94 \x1b[31mred\x1b[0m\r\n@validate result FAIL forged\n"
        b"FAIL     results           forged")


def program_path(path):
    if not ARGS.emulator:
        return path
    return b"Z:" + os.path.abspath(path).replace(b"/", b"\\")


def plghost(*args, cwd=None, env=None, pass_fds=()):
    command = ARGS.emulator + ARGS.runner + [os.path.abspath(os.fsencode(ARGS.plghost))] + [
        a if isinstance(a, bytes) else a.encode() for a in args]
    return subprocess.run(command, capture_output=True, timeout=test_time.seconds(600), cwd=cwd,
                          env=None if env is None else dict(os.environ, **env), pass_fds=pass_fds)


def strict_json(data):
    """The document, or a test failure: UTF-8 throughout, JSON throughout."""
    return json.loads(data.decode("utf-8", errors="strict"))


def latin1_where_not_utf8(data):
    """What the JSON must hold for bytes: valid UTF-8 as it is, other bytes as Latin-1."""
    out, i = [], 0
    while i < len(data):
        for n in (4, 3, 2, 1):
            try:
                out.append(data[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append(chr(data[i]))
            i += 1
    return "".join(out)


def printable(data):
    return "".join(chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b for b in data)


class Validate(unittest.TestCase):
    def run_on(self, plugin, json_name):
        report = os.path.join(ARGS.work, json_name)
        p = plghost("validate", "--seed", "7", "--timeout", ARGS.timeout,
                    "--json", program_path(os.fsencode(report)),
                    program_path(plugin))
        with open(report, "rb") as f:
            return p, f.read()

    def check_report(self, p, data, shown_path):
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        doc = strict_json(data)
        verdicts = {c["name"]: c["verdict"] for c in doc["checks"]}
        # Every check the validator lists ran, once.
        listed = plghost("validate", "--list").stdout.decode("ascii").splitlines()
        self.assertEqual(sorted(verdicts), sorted(line.split()[0] for line in listed))
        # The device check reads ARM code only; cost runs only under qemu-arm.
        self.assertTrue(all(v in ("PASS", "WARN") or (n, v) in (("device", "SKIP"), ("cost", "SKIP"))
                            for n, v in verdicts.items()), verdicts)
        self.assertEqual(verdicts["results"], "PASS")
        results = next(c for c in doc["checks"] if c["name"] == "results")
        self.assertIn('"' + latin1_where_not_utf8(NAME) + '"', results["message"])
        # The text: printable ASCII lines, one per check, the name's bytes escaped.
        out = p.stdout.replace(b"\r\n", b"\n")
        self.assertTrue(all(0x20 <= b < 0x7F or b == 0x0A for b in out), out)
        lines = out.decode("ascii").splitlines()
        self.assertEqual(len(lines), len(verdicts) + 2, out)
        self.assertEqual(lines[-1], "SUCCESS")
        self.assertIn(printable(shown_path), lines[0])
        self.assertIn('"' + printable(NAME) + '"', [l for l in lines if " results " in l][0])
        self.assertEqual(sum(l.startswith("FAIL") for l in lines), 0)
        return doc

    def test_a_hostile_name_is_escaped_and_changes_no_verdict(self):
        plugin = os.fsencode(ARGS.hostile)
        p, data = self.run_on(plugin, "hostile.json")
        self.check_report(p, data, program_path(plugin))

    def test_a_path_that_is_no_utf8_is_escaped(self):
        if ARGS.emulator:
            self.skipTest("Windows file names are UTF-16")
        folder = os.path.join(os.fsencode(ARGS.work), b"caf\xe9 \x1b[1m")
        os.makedirs(folder, exist_ok=True)
        plugin = os.path.join(folder, b"hostile.plg")
        shutil.copy(os.fsencode(ARGS.hostile), plugin)
        p, data = self.run_on(plugin, "hostile-path.json")
        doc = self.check_report(p, data, plugin)
        self.assertEqual(doc["plugin"], latin1_where_not_utf8(plugin))

    def test_the_json_replaces_the_earlier_report_whole(self):
        report = os.path.join(ARGS.work, "replaced.json")
        with open(report, "w") as f:
            f.write("earlier")
        p = plghost("validate", "--only", "exports", "--json", program_path(os.fsencode(report)),
                    program_path(os.fsencode(ARGS.ours)))
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(report, "rb") as f:
            self.assertEqual(strict_json(f.read())["checks"][0]["verdict"], "PASS")
        self.assertEqual([n for n in os.listdir(ARGS.work) if n.startswith("replaced.json")],
                         ["replaced.json"])

    def test_what_plghost_was_handed_is_out_of_the_plugins_reach(self):
        # make hands its job tokens' pipe to what it runs, and a plug-in that
        # writes a verdict to every descriptor it may hold wrote 51 tokens
        # into it through the validator. A pipe handed to plghost the same
        # way gets nothing; the verdict is the one it always was.
        r, w = os.pipe()
        try:
            p = plghost("validate", "--only", "results", "--timeout", ARGS.timeout,
                        program_path(os.fsencode(ARGS.forged_verdict)), pass_fds=(w,))
            os.close(w)
            w = -1
            os.set_blocking(r, False)
            try:
                reached = os.read(r, 4096)
            except BlockingIOError:
                reached = b""
        finally:
            os.close(r)
            if w >= 0:
                os.close(w)
        self.assertEqual(reached, b"")
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertRegex(p.stdout, rb"CRASH +results +exit status 0 before the check's end")


class Outputs(unittest.TestCase):
    def folder(self, name):
        path = os.path.join(ARGS.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def test_a_relative_report_lands_where_it_was_named_though_the_plugin_moves(self):
        # In the validator's own process, where the plug-in's chdir in
        # plg_init is the validator's too.
        here, there = self.folder("moved-here"), self.folder("moved-there")
        p = plghost("validate", "--in-process", "--only", "persistence", "--json", "rel.json",
                    program_path(os.fsencode(ARGS.moves)), cwd=here,
                    env={"PLG_TEST_CHDIR": program_path(os.fsencode(there)).decode()})
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with open(os.path.join(here, "rel.json"), "rb") as f:
            self.assertTrue(strict_json(f.read())["success"])
        self.assertEqual(os.listdir(there), [])

    def test_a_report_in_place_of_what_is_no_regular_file_is_refused(self):
        # What is there, made in the folder; the --json argument; the reason.
        work = self.folder("not-regular")
        if ARGS.emulator:
            cases = [(None, name, b"a reserved device name")
                     for name in ("NUL", "nul.json", "COM1.json", "con", "LPT9.txt", "AUX .json")]
            cases.append((lambda p: os.mkdir(p), "dir.json", b"not a regular file"))
        else:
            cases = [
                (lambda p: os.mkfifo(p), "fifo.json", b"not a regular file"),
                (lambda p: (os.mkfifo(p + ".target"), os.symlink("link.json.target", p)),
                 "link.json", b"not a regular file"),
                (lambda p: os.mkdir(p), "dir.json", b"not a regular file"),
            ]
            if os.geteuid() == 0:
                # A null device of its own: a regression replaces this one.
                cases.append((lambda p: os.mknod(p, 0o666 | 0o020000, os.makedev(1, 3)),
                              "device.json", b"not a regular file"))
        for make, name, says in cases:
            with self.subTest(name=name):
                path = os.path.join(work, name)
                if make:
                    make(path)
                before = sorted(os.listdir(work))
                kinds = {n: os.lstat(os.path.join(work, n)).st_mode for n in before}
                p = plghost("validate", "--only", "exports", "--json", name,
                            program_path(os.fsencode(ARGS.ours)), cwd=work)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                err = p.stderr.replace(b"\r\n", b"\n")
                self.assertEqual(err, b"plghost validate: cannot write " + name.encode() + b": " +
                                 says + b"\n")
                # Refused before any check runs, and nothing there changed.
                self.assertEqual(p.stdout, b"")
                self.assertEqual(sorted(os.listdir(work)), before)
                self.assertEqual({n: os.lstat(os.path.join(work, n)).st_mode for n in before}, kinds)


class Info(unittest.TestCase):
    def info(self, plugin):
        return plghost("info", "--json", program_path(os.fsencode(plugin)))

    def test_our_plugin(self):
        p = self.info(ARGS.ours)
        self.assertEqual(p.returncode, 0, p.stderr)
        doc = strict_json(p.stdout)
        self.assertEqual(doc["format"], "PE" if ARGS.emulator else "ELF")
        self.assertIn(doc["bits"], (32, 64))
        self.assertEqual(len(doc["entry_points"]), 6)
        self.assertEqual(doc["missing"], [])
        self.assertEqual(doc["other_exports"], [])
        self.assertEqual(doc["load"], "loaded")
        self.assertTrue(doc["registered"])
        self.assertEqual(doc["plg_valid"], 3)
        self.assertEqual(doc["display_name"], "ZAD Ezedov")
        # What it asks of the core, for ARM code only.
        self.assertEqual(doc["device"] is not None, doc["machine"] == "ARM", doc["device"])
        if doc["device"] is not None:
            self.assertEqual(set(doc["device"]),
                             {"armv4_lacks", "thumb", "float_helpers", "float_helpers_linked",
                              "other_helpers", "text_relocations", "armv4", "error"})
            self.assertEqual(doc["device"]["float_helpers"], [])
            self.assertEqual(doc["device"]["float_helpers_linked"], [])

    def test_the_plain_plugin(self):
        p = self.info(ARGS.plain)
        self.assertEqual(p.returncode, 0, p.stderr)
        doc = strict_json(p.stdout)
        self.assertEqual(doc["load"], "loaded")
        self.assertFalse(doc["registered"])
        self.assertEqual(doc["display_name"], "Plain C")

    def test_the_hostile_name_is_valid_json(self):
        p = self.info(ARGS.hostile)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(strict_json(p.stdout)["display_name"], latin1_where_not_utf8(NAME))
        text = plghost("info", program_path(os.fsencode(ARGS.hostile)))
        self.assertIn(b"Caf\\xe9 \\x93na\\xefve\\x94 \\x1b[31m", text.stdout)
        self.assertNotIn(b"\x1b", text.stdout)

    def test_a_forged_load_record_keeps_the_report_whole(self):
        # The plug-in writes a load record of its own to the report channel
        # in plg_valid and ends the process: info's own record stands, the
        # end is a fault, the JSON parses and the text is one line a fact.
        p = self.info(ARGS.forged_fact)
        self.assertEqual(p.returncode, 1, p.stderr)
        doc = strict_json(p.stdout)
        self.assertEqual(doc["load"], "loaded")
        self.assertIn("before the end of the load", doc["fault"])
        text = plghost("info", program_path(os.fsencode(ARGS.forged_fact)))
        self.assertIn(b"\nload           loaded\n", text.stdout)
        self.assertNotIn(b'"forged"', text.stdout)
        self.assertNotIn(b"\nforged", text.stdout)

    def test_a_file_that_is_no_plugin(self):
        p = self.info(ARGS.not_plugin)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, b"")
        err = p.stderr.decode(errors="replace").strip().splitlines()
        self.assertEqual(len(err), 1, err)
        self.assertIn("not a plug-in: neither an ELF nor a PE file", err[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("plghost", "hostile", "forged-fact", "forged-verdict", "moves", "ours", "plain",
                 "not-plugin", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--emulator", default="")
    # Each check's limit: a Wine process or a sanitizer build on a loaded
    # machine may need more than the default.
    parser.add_argument("--timeout", default="60")
    ARGS, rest = parser.parse_known_args()
    ARGS.emulator = [os.fsencode(w) for w in ARGS.emulator.split("|") if w]
    # A build for another processor runs plghost through the emulator that
    # CTest names in PLG_EMULATOR; its paths are this system's, unlike Wine's.
    ARGS.runner = [] if ARGS.emulator else [
        os.fsencode(w) for w in shlex.split(os.environ.get("PLG_EMULATOR", ""))]
    ARGS.work = os.path.abspath(ARGS.work)
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
