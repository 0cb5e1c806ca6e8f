#!/usr/bin/env python3
"""Nothing a plug-in starts outlives its check: after the validator itself is
killed (SIGKILL) or interrupted (SIGINT) mid-check, on every build; and, on
the POSIX builds, no check leaves a temporary folder either, after checks
that pass, crash or time out.

On the POSIX builds (run as they are or under qemu-arm) every process of a
run carries a marker in its environment (inherited through fork and exec), so
that a survivor is found wherever it went: /proc is searched for the marker,
not the validator's tree. Under Wine the plug-in's processes are found by
their command line, which names the plug-in's own path (Wine shows a
process's Windows command line); there the check's child and the process its
plug-in started go with the validator as the job that holds them is closed.
The plug-in's escaped process sleeps far longer than any wait here, so that
one still running at the end escaped, however slowly the machine goes; each
wait ends as soon as what it waits for happens.

    survivors_test.py --plghost PLGHOST --bin DIR [--runner KIND --runner-command CMD]
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import runner as runner_module  # noqa: E402
from runner import test_time  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--plghost", required=True)
parser.add_argument("--bin", required=True, help="folder of the validate_*.plg plug-ins")
runner_module.add_arguments(parser)
args = parser.parse_args()
runner = runner_module.Runner.from_args(args)
plghost = runner.command + [args.plghost]
# The plug-in whose plg_valid starts a sleeper and whose taps hang.
hang_plugin = str(pathlib.Path(args.bin, "validate_escaped_child_hang.plg").resolve())

failures = []


def marked(marker):
    """Running processes whose environment holds marker."""
    needle = marker.encode()
    return [pid for pid, environ in runner_module.live_processes("environ") if needle in environ]


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def environment(tmp, marker):
    return dict(os.environ, TMPDIR=tmp, PLG_SURVIVOR_MARK=marker)


def check_clean(case, tmp, marker):
    left = marked(marker)
    if left:
        failures.append(f"{case}: {len(left)} processes survived: {left}")
        kill_all(left)
    leftover_files = sorted(os.listdir(tmp))
    if leftover_files:
        failures.append(f"{case}: left in TMPDIR: {leftover_files}")


def posix_ends():
    # A check's end: its verdict and message, and afterwards no survivor and an
    # empty TMPDIR. name | plug-in | check | time limit | verdict | in the message.
    # A hang's limit is waited out in full, and stays short; the others bound
    # checks that end by themselves.
    long_limit = test_time.seconds(60)
    ends = [
        ("escaped", "validate_escaped_child.plg", "results", long_limit, "WARN",
         "the plug-in left 1 process running; killed"),
        ("lingering", "validate_lingering_child.plg", "results", long_limit, "WARN",
         "the plug-in left 1 process running; killed"),
        ("timeout", "validate_escaped_child_hang.plg", "taps", 3, "TIMEOUT", "no verdict within 3 s"),
        ("crash", "validate_write_past_end.plg", "bounds", long_limit, "CRASH", "SIGSEGV"),
        ("passes", "validate_ok.plg", "persistence", long_limit, "PASS", ""),
    ]
    for name, plugin, check, limit, verdict, fragment in ends:
        tmp = tempfile.mkdtemp(prefix="survivors-")
        marker = uuid.uuid4().hex
        report = os.path.join(tempfile.gettempdir(), f"survivors-{marker}.json")
        run = subprocess.run(plghost + ["validate", "--only", check, "--timeout", str(limit), "--json",
                              report, os.path.join(args.bin, plugin)],
                             env=environment(tmp, marker), capture_output=True, text=True,
                             timeout=test_time.seconds(300))
        try:
            with open(report) as f:
                result = json.load(f)["checks"][0]
            os.unlink(report)
            if result["verdict"] != verdict or fragment not in result["message"]:
                failures.append(f"{name}: {result['verdict']} {result['message']!r}, "
                                f"expected {verdict} with {fragment!r}")
        except (OSError, ValueError, KeyError, IndexError) as e:
            failures.append(f"{name}: no report ({e}); exit {run.returncode}: {run.stderr.strip()}")
        check_clean(name, tmp, marker)
        shutil.rmtree(tmp, ignore_errors=True)



def posix_killed():
    # The validator itself ended mid-check, once the plug-in's escaped process
    # runs in a session of its own: whatever it started goes too, and its
    # temporary folders.
    for name, how in (("SIGKILL", signal.SIGKILL), ("SIGINT", signal.SIGINT)):
        tmp = tempfile.mkdtemp(prefix="survivors-")
        marker = uuid.uuid4().hex
        validator = subprocess.Popen(
            # The longest limit the validator takes: the check hangs until the
            # validator is ended, long before.
            plghost + ["validate", "--only", "taps", "--timeout", "3600",
                       hang_plugin],
            env=environment(tmp, marker), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            # SIGINT as at a terminal, whatever this test inherited.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

        def escaped():
            return [p for p in marked(marker) if p != validator.pid and os.getsid(p) == p]

        if not test_time.wait_for(lambda: escaped() or validator.poll() is not None, 60) or \
                validator.poll() is not None:
            failures.append(f"{name}: the plug-in's process never started "
                            f"(the validator: {validator.poll()})")
        os.kill(validator.pid, how)
        validator.wait(timeout=test_time.seconds(60))
        if validator.returncode != -how:
            failures.append(f"{name}: the validator ended with {validator.returncode}")
        # The rest goes once the validator has: the keeper of the check hears of
        # its end and kills what is below it.
        test_time.wait_for(lambda: not marked(marker) and not os.listdir(tmp), 60)
        check_clean(name, tmp, marker)
        shutil.rmtree(tmp, ignore_errors=True)



# As the validator was given it, and as Wine shows a Windows command line.
needles = (hang_plugin.encode(), runner.path(hang_plugin).encode())


def wine_running():
    """Running processes whose command line names the plug-in: the validator,
    its child and what the plug-in started."""
    return [(pid, line.replace(b"\0", b" ").decode(errors="replace"))
            for pid, line in runner_module.live_processes("cmdline")
            if any(n in line for n in needles) and b"survivors_test.py" not in line]


def wine_killed():
    for name, how in (("SIGKILL", signal.SIGKILL), ("SIGINT", signal.SIGINT)):
        # The longest limit the validator takes: the check hangs until the
        # validator is ended, long before.
        validator = subprocess.Popen(plghost + ["validate", "--only", "taps", "--timeout", "3600",
                                                hang_plugin],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

        # The check's child and the sleeper the plug-in started ("run ... valid").
        # Started is past Wine's start-up, where the command line becomes the
        # Windows one: a process whose job is closed before that hangs in Wine's
        # loader for good, waiting on the server for a process that is gone
        # (Wine's fault, not the validator's, and not what this test is about).
        # Every such process, and still so a moment later: the plug-in may be
        # starting another.
        def started():
            runs = [line for _, line in wine_running() if " run " in line]
            return runs and all(line.startswith("Z:") for line in runs)

        def settled():
            if not started():
                return False
            time.sleep(0.5)
            return started()

        if not test_time.wait_for(lambda: settled() or validator.poll() is not None, 120, 0.1) or \
                validator.poll() is not None:
            failures.append(f"{name}: the plug-in's process never started (the validator: "
                            f"{validator.poll()}): {wine_running()}")
        validator.send_signal(how)
        validator.wait(timeout=test_time.seconds(60))
        ended = time.monotonic()
        if not test_time.wait_for(lambda: not wine_running(), 60, 0.1):
            left = wine_running()
            failures.append(f"{name}: {len(left)} processes survived, still running "
                            f"{time.monotonic() - ended:.0f} s after the validator ended: {left}")
            kill_all(pid for pid, _ in left)


def posix_hopping():
    # A plug-in whose process hops (forks and exits in a loop, in a session
    # of its own): 40 checks and 40 runs, after each of which nothing of it
    # is left, at once; the sweep says what it killed.
    hopping = os.path.join(args.bin, "validate_hopping.plg")
    commands = [("validate", plghost + ["validate", "--only", "results", hopping],
                 "running; killed"),
                ("run", plghost + ["run", "--settings", "SETTINGS", hopping, "valid"], "running; ended")]
    for name, command, says in commands:
        for attempt in range(40):
            tmp = tempfile.mkdtemp(prefix="survivors-")
            marker = uuid.uuid4().hex
            given = [os.path.join(tmp, "settings.ini") if a == "SETTINGS" else a for a in command]
            run = subprocess.run(given, env=environment(tmp, marker), capture_output=True, text=True,
                                 timeout=test_time.seconds(120))
            left = marked(marker)
            if left:
                failures.append(f"hopping {name} {attempt}: {len(left)} processes escaped: {left}")
                kill_all(left)
            if says not in run.stdout + run.stderr:
                failures.append(f"hopping {name} {attempt}: no {says!r} (exit {run.returncode}): "
                                f"{run.stdout[-300:]!r} {run.stderr[-300:]!r}")
            leftover = [f for f in os.listdir(tmp) if f != "settings.ini"]
            if leftover:
                failures.append(f"hopping {name} {attempt}: left in TMPDIR: {leftover}")
            shutil.rmtree(tmp, ignore_errors=True)


# A temporary folder and a marker in the environment are what a POSIX
# process inherits; a Windows one under Wine neither, dependably.
if runner.wine:
    wine_killed()
else:
    posix_ends()
    posix_killed()
    # Without the subreaper (qemu-user refuses it) the hopping process's
    # ended generations go to init at once, and it escapes the sweep by its
    # mark (docs/validate.md).
    if runner.kind == "qemu":
        print("the hopping plug-in is not run under qemu, which refuses the subreaper")
    else:
        posix_hopping()

for f in failures:
    print("FAIL", f)
if failures:
    sys.exit(1)
print("no survivors" if runner.wine else "no survivors, no temporary folders left")
