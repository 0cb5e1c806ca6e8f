"""How the end-to-end tests start this build's programs: as they are (a Linux
build), under Wine (the PE build: paths given as Wine's drive Z:, settings in
the registry) or under qemu-arm (a build for another processor). The preset's
CMake names the runner and its command:

    --runner none|wine|qemu  --runner-command "CMD|ARGS"   (words separated by '|')

Under qemu the programs that plghost starts itself find the same command in
PLG_EMULATOR, which the test's environment holds.
"""
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_time  # noqa: E402,F401  (re-exported for the tests)

KINDS = ("none", "wine", "qemu")


def add_arguments(parser):
    parser.add_argument("--runner", choices=KINDS, default="none",
                        help="how this build's programs run")
    parser.add_argument("--runner-command", default="",
                        help="the runner's command, words separated by '|'")


class Runner:
    def __init__(self, kind="none", command=()):
        if kind not in KINDS:
            raise ValueError("unknown runner %r" % kind)
        self.kind = kind
        self.command = [w for w in command if w]
        if kind != "none" and not self.command:
            raise ValueError("the %s runner needs its command" % kind)

    @classmethod
    def from_args(cls, args):
        return cls(args.runner, args.runner_command.split("|"))

    @property
    def wine(self):
        return self.kind == "wine"

    @property
    def key_file(self):
        """Whether settings live in a key file (--settings); else in the registry."""
        return not self.wine

    def path(self, path):
        """path as the program must be given it."""
        if self.wine:
            # Wine maps drive Z: to the root of the file system.
            return "Z:" + os.path.abspath(path).replace("/", "\\")
        return path

    def paths(self, path):
        """The forms path takes in what the program prints."""
        forms = [os.path.abspath(path), path]
        if self.wine:
            forms.insert(0, self.path(path))
        return forms

    def argv(self, program, *args):
        return self.command + [program, *args]

    def run(self, program, *args, cwd=None, env=None, timeout=120):
        return subprocess.run(self.argv(program, *args), capture_output=True, cwd=cwd,
                              env=dict(os.environ, **(env or {})), timeout=test_time.seconds(timeout))

    def popen(self, program, *args, **kwargs):
        return subprocess.Popen(self.argv(program, *args), **kwargs)

    # The PE build's settings: HKCU\Software\<host key>\<group>, read and
    # written with Wine's reg.exe.
    def reg(self, *args):
        assert self.wine
        return subprocess.run(self.command + ["reg", *args], capture_output=True,
                              timeout=test_time.seconds(120))

    @staticmethod
    def reg_key(host_key):
        return "HKCU\\Software\\" + host_key

    def reg_delete(self, host_key):
        self.reg("delete", self.reg_key(host_key), "/f")

    def reg_value(self, host_key, group, name):
        """(type, data) of a stored value, or None."""
        p = self.reg("query", self.reg_key(host_key) + "\\" + group, "/v", name)
        m = re.search(rb"^\s*" + re.escape(name.encode()) + rb"\s+(REG_\w+)\s+(\S*)", p.stdout, re.M)
        return (m.group(1).decode(), m.group(2).decode()) if p.returncode == 0 and m else None


def live_processes(file):
    """(pid, bytes of /proc/PID/FILE) of each process still running (not a
    zombie); a process gone while it is read is left out."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            if stat[stat.rindex(")") + 2] in "ZX":
                continue
            yield int(entry.name), (entry / file).read_bytes()
        except (OSError, ValueError, IndexError):
            pass


def text(p):
    """A finished process as a failure shows it."""
    return "exit %d\nstdout:\n%s\nstderr:\n%s" % (p.returncode, p.stdout.decode(errors="replace"),
                                                 p.stderr.decode(errors="replace"))
