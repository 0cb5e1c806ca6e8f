#!/usr/bin/env python3
"""Nothing a plug-in starts outlives its check, and no check leaves a
temporary folder: after checks that pass, crash or time out, and after the
validator itself is killed (SIGKILL) or interrupted (SIGINT) mid-check.

Every process of a run carries a marker in its environment (inherited through
fork and exec), so that a survivor is found wherever it went: /proc is
searched for the marker, not the validator's tree. The plug-in's escaped
process sleeps far longer than any wait here, so that one still running at
the end escaped, however slowly the machine goes; each wait ends as soon as
what it waits for happens."""
import argparse
import json
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import test_time  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--plghost", required=True)
parser.add_argument("--bin", required=True, help="folder of the validate_*.plg plug-ins")
args = parser.parse_args()

# A build for another processor runs plghost through the emulator CTest names.
runner = shlex.split(os.environ.get("PLG_EMULATOR", ""))
plghost = runner + [args.plghost]

failures = []


def marked(marker):
    """Running processes whose environment holds marker."""
    needle = marker.encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            if stat[stat.rindex(")") + 2] in "ZX":
                continue
            if needle in (entry / "environ").read_bytes():
                found.append(int(entry.name))
        except (OSError, ValueError, IndexError):
            pass
    return found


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
                   os.path.join(args.bin, "validate_escaped_child_hang.plg")],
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

for f in failures:
    print("FAIL", f)
if failures:
    sys.exit(1)
print("no survivors, no temporary folders left")
