#!/usr/bin/env python3
"""plghost info and validate's file-only checks on hostile files, by memory.

  crafted_test.py PLGHOST PLUGIN WORK_DIR

Makes the files of crafted.py in a new folder under WORK_DIR (the large ones
sparse, a few MiB on disk in all), runs `plghost info` and `plghost validate
--only exports,symbols,device` on each, and fails when a run's peak resident
memory (its own or a child's: wait4's ru_maxrss, which counts this small
script's own up to the exec, an overstatement of a few MiB) passes 64 MiB, or when its
output does not name the bound the file broke. Each run's time is printed,
not judged. PLGHOST runs under PLG_EMULATOR's words when that is set.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crafted  # noqa: E402

LIMIT_KB = 64 * 1024

# File: what info's output must hold, what it must not.
EXPECTED = {
    "elf-names.so": ("a symbol's name at byte ", "is longer than 4,096 bytes"),
    "pe-names.dll": ("an exported name at byte ", "is longer than 4,096 bytes"),
    "arm-dynamic.so": ("overlapping dynamic sections",),
    "arm-text.so": ("executable sections of more than 268,435,456 bytes",),
    "sparse.plg": ("entry points   plg_valid plg_init plg_info plg_destroy plg_update_submenu "
                   "plg_submenu_up",),
}


def run(command):
    """Output, exit status, seconds and peak resident KiB of one run."""
    start = time.monotonic()
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as p:
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    return out.decode(errors="replace"), p.returncode, time.monotonic() - start, usage.ru_maxrss


def main():
    plghost, plugin, work = sys.argv[1:4]
    runner = shlex.split(os.environ.get("PLG_EMULATOR", "")) + [plghost]
    folder = tempfile.mkdtemp(prefix="crafted-", dir=work)
    failures = []
    try:
        # In a process of its own: a run's peak counts the memory of the
        # process that started it, up to its exec, and so this one stays small.
        subprocess.run([sys.executable, crafted.__file__, folder, "--plugin", plugin], check=True)
        for name, wanted in EXPECTED.items():
            path = os.path.join(folder, name)
            for command in (["info", path], ["validate", "--only", "exports,symbols,device", path]):
                out, status, seconds, kib = run(runner + command)
                what = f"{' '.join(command[:1])} {name}"
                print(f"{what}: {seconds:.2f} s, {kib / 1024:.1f} MiB, exit {status}")
                if kib > LIMIT_KB:
                    failures.append(f"{what}: {kib / 1024:.1f} MiB resident, over 64 MiB")
                if "CRASH" in out or "truncated" in out:
                    failures.append(f"{what}: a crash or 'truncated' in\n{out}")
                if command[0] == "info" and not all(w in out for w in wanted):
                    failures.append(f"{what}: expected {wanted} in\n{out}")
    finally:
        shutil.rmtree(folder)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
