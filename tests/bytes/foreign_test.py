#!/usr/bin/env python3
"""plghost validate on a plug-in for another build (a win64 DLL's export
table, made here): the checks that read the file run and pass; the others
are listed in --json as not run, with the reason, which names the package
that would run them; the text report says so in one line.

  foreign_test.py PLGHOST WORK_DIR
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crafted  # noqa: E402

SIX = ["plg_valid", "plg_init", "plg_info", "plg_destroy", "plg_update_submenu", "plg_submenu_up"]
FILE_ONLY = {"exports": "PASS", "symbols": "PASS", "device": "SKIP"}


def main():
    plghost, work = sys.argv[1:3]
    runner = shlex.split(os.environ.get("PLG_EMULATOR", "")) + [plghost]
    folder = tempfile.mkdtemp(prefix="foreign-", dir=work)
    failures = []
    try:
        for name, exports in (("six.dll", SIX), ("five.dll", SIX[:5])):
            path = os.path.join(folder, name)
            with crafted.create(path) as f:
                f.write(crafted.pe_plugin(exports))
            report = os.path.join(folder, name + ".json")
            p = subprocess.run(runner + ["validate", "--json", report, path], capture_output=True,
                               text=True)
            got = json.load(open(report))
            verdicts = {c["name"]: c["verdict"] for c in got["checks"]}
            expected = dict(FILE_ONLY)
            if name == "five.dll":
                expected["exports"] = "FAIL"
            for check, verdict in expected.items():
                if verdicts.get(check) != verdict:
                    failures.append(f"{name}: {check} {verdicts.get(check)}, expected {verdict}")
            not_run = got.get("not_run", {})
            skipped = [c for c in verdicts if c not in FILE_ONLY]
            if name == "six.dll":
                # Every other check listed as not run, for one reason.
                if skipped or len(not_run.get("checks", [])) < 10 or \
                        "plg-sdk-win64" not in not_run.get("reason", ""):
                    failures.append(f"{name}: not_run {not_run}, checks {verdicts}")
                lines = [l for l in p.stdout.splitlines() if l.startswith("not run ")]
                if len(lines) != 1 or "CRASH" in p.stdout or p.returncode != 1:
                    failures.append(f"{name}: exit {p.returncode}, output\n{p.stdout}{p.stderr}")
            elif not_run or any(verdicts[c] != "SKIP" for c in skipped):
                # Without the entry points the loading checks are skipped.
                failures.append(f"{name}: {verdicts} {not_run}")
    finally:
        shutil.rmtree(folder)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
