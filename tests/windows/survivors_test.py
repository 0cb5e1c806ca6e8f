#!/usr/bin/env python3
"""plghost.exe validate killed (SIGKILL, SIGINT) in the middle of a check under
Wine: the check's child and the process its plug-in started go with it, as
the job that holds them is closed. The plug-in's processes are found by their
command line, which names the plug-in's own path (Wine shows a process's
Windows command line). The plug-in's process sleeps far longer than any wait
here, so that one still running at the end escaped the job, however slowly
the machine goes; each wait ends as soon as what it waits for happens."""
import argparse
import pathlib
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import test_time  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--wine", required=True, help="the emulator's command, words separated by ';'")
parser.add_argument("--plghost", required=True)
parser.add_argument("--plugin", required=True, help="a plug-in whose plg_valid starts a sleeper and whose taps hang")
args = parser.parse_args()
wine = [w for w in args.wine.split(";") if w]
plugin = str(pathlib.Path(args.plugin).resolve())
# As the validator was given it, and as Wine shows a Windows command line.
needles = (plugin.encode(), ("Z:" + plugin.replace("/", "\\")).encode())


def running():
    """Running processes whose command line names the plug-in: the validator,
    its child and what the plug-in started."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            if stat[stat.rindex(")") + 2] in "ZX":
                continue
            line = (entry / "cmdline").read_bytes()
            if any(n in line for n in needles) and b"survivors_test.py" not in line:
                found.append((int(entry.name), line.replace(b"\0", b" ").decode(errors="replace")))
        except (OSError, ValueError, IndexError):
            pass
    return found


failures = []
for name, how in (("SIGKILL", signal.SIGKILL), ("SIGINT", signal.SIGINT)):
    # The longest limit the validator takes: the check hangs until the
    # validator is ended, long before.
    validator = subprocess.Popen(wine + [args.plghost, "validate", "--only", "taps", "--timeout", "3600", plugin],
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
        runs = [line for _, line in running() if " run " in line]
        return runs and all(line.startswith("Z:") for line in runs)

    def settled():
        if not started():
            return False
        time.sleep(0.5)
        return started()

    if not test_time.wait_for(lambda: settled() or validator.poll() is not None, 120, 0.1) or \
            validator.poll() is not None:
        failures.append(f"{name}: the plug-in's process never started (the validator: "
                        f"{validator.poll()}): {running()}")
    validator.send_signal(how)
    validator.wait(timeout=test_time.seconds(60))
    ended = time.monotonic()
    if not test_time.wait_for(lambda: not running(), 60, 0.1):
        left = running()
        failures.append(f"{name}: {len(left)} processes survived, still running "
                        f"{time.monotonic() - ended:.0f} s after the validator ended: {left}")
        for pid, _ in left:
            try:
                subprocess.run(["kill", "-9", str(pid)])
            except OSError:
                pass

for f in failures:
    print("FAIL", f)
if failures:
    sys.exit(1)
print("no survivors")
