#!/usr/bin/env python3
"""The device's cost of the plug-in: runs device_driver under qemu-arm with the
device watch and its StrongARM cycle model, and prints, per region, the guest
instructions and the model's cycles with the caches warm and cold, beside the
fair plain -O2 loop's (and the plain loop as first written), the ratio of the
cycles, and the misaligned accesses; then the plug-in's .text size and its
deepest stack frame (from the compiler's -fstack-usage files).

With --budget FILE it also holds the figures to the budget that FILE lists
(one "name limit" a line, see budget-armel.txt) and exits 1 naming each one
over it; 2 when the run itself fails.
"""
import argparse
import fnmatch
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile


def fail_run(message):
    print(f"device_cost: {message}", file=sys.stderr)
    sys.exit(2)


def count(args, model):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "counts")
        cmd = [args.qemu, "-cpu", args.cpu, "-L", args.sysroot,
               "-plugin", f"{args.watch},out={out},model={model}",
               args.driver, args.plugin, os.path.join(tmp, "settings")]
        env = dict(os.environ)
        # The stand-ins lie beside the plug-in.
        env["QEMU_SET_ENV"] = "LD_LIBRARY_PATH=" + os.path.dirname(args.plugin)
        run = subprocess.run(cmd, capture_output=True, text=True, env=env)
        if run.returncode != 0:
            fail_run(f"the driver failed ({run.returncode}): {run.stderr.strip()}")
        names = [line.split() for line in run.stdout.splitlines() if line.strip()]
        try:
            counted = [line.split() for line in pathlib.Path(out).read_text().splitlines()
                       if line.startswith("region ")]
        except OSError as e:
            fail_run(f"the watch wrote nothing: {e}")
    if len(counted) != len(names):
        fail_run(f"{len(names)} regions run but {len(counted)} counted")
    regions = {}
    for (name, walked, warmth), f in zip(names, counted):
        figures = dict(zip(f[2::2], f[3::2]))
        r = regions.setdefault(name, {"bytes": int(walked)})
        r[warmth] = {k: int(v, 0) for k, v in figures.items()}
        # Instructions and misaligned accesses: the warm run's where there is
        # one (the same work as the cold one's).
        r["insns"] = r[warmth]["insns"]
        r["misaligned"] = r[warmth]["misaligned"]
        r["first"] = figures["first"]
    # The watch counts, and sees a misaligned access where the driver makes one.
    probe = regions.pop("probe-misaligned", None)
    if probe is None or probe["misaligned"] != 1:
        fail_run("the watch missed the driver's one misaligned load")
    for name, r in regions.items():
        if name.startswith(("plain/", "fair/")) and r["insns"] < r["bytes"]:
            fail_run(f"{name}: {r['insns']} instructions for {r['bytes']} bytes: the watch "
                     "is not counting")
    return regions


def text_size(path):
    """The size of the ELF file's .text section, read from its section headers."""
    data = pathlib.Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 1:
        fail_run(f"{path} is no 32-bit ELF file")
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    def header(i):
        return struct.unpack_from("<10I", data, shoff + i * shentsize)
    names_offset = header(shstrndx)[4]
    for i in range(shnum):
        h = header(i)
        start = names_offset + h[0]
        if data[start:data.index(b"\0", start)] == b".text":
            return h[5]
    fail_run(f"{path} has no .text section")


def deepest_frame(folders):
    deepest = (0, "(no -fstack-usage files)")
    for folder in folders:
        for su in pathlib.Path(folder).rglob("*.su"):
            for line in su.read_text().splitlines():
                m = re.match(r"(.*)\t(\d+)\t(\S+)", line)
                if m and int(m.group(2)) > deepest[0]:
                    where = m.group(1).rsplit(":", 1)[-1]
                    deepest = (int(m.group(2)), f"{where} ({m.group(3)})")
    return deepest


def cycles(r, warmth):
    return r[warmth]["cycles"] if warmth in r else None


def kilo(v):
    if v is None:
        return "–"
    return f"{v / 1e6:.2f} M" if v >= 1e6 else f"{v / 1e3:.1f} K" if v >= 1e4 else f"{v:,}"


def report(regions, text, frame, mhz, xscale=None):
    extra = " XScale caches: cycles warm |" if xscale else ""
    rows = ["| region | instructions | cycles warm | cycles cold | µs warm | "
            "fair loop: instructions | cycles warm | ours / fair, cycles | "
            "plain loop: instructions | misaligned |" + extra,
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|" + ("---:|" if xscale else "")]
    for name, r in regions.items():
        if name.startswith(("plain/", "fair/")):
            continue
        mis = str(r["misaligned"]) + ("" if r["misaligned"] == 0 else f" (first at {r['first']})")
        warm, cold = cycles(r, "warm"), cycles(r, "cold")
        us = f"{(warm if warm is not None else cold) / mhz:,.1f}"
        head = f"| {name} | {r['insns']:,} | {kilo(warm)} | {kilo(cold)} | {us} "
        tail = ""
        if xscale:
            x = xscale[name]
            tail = f" {kilo(cycles(x, 'warm') if 'warm' in x else cycles(x, 'cold'))} |"
        if r["bytes"] == 0:
            rows.append(head + f"| | | | | {mis} |" + tail)
            continue
        scene = name.split("/", 1)[1]
        fair, plain = regions["fair/" + scene], regions["plain/" + scene]
        rows.append(head + f"| {fair['insns']:,} | {kilo(cycles(fair, 'warm'))} "
                    f"| {warm / cycles(fair, 'warm'):.2f} | {plain['insns']:,} | {mis} |" + tail)
    rows.append("")
    known = all(w.get("rs_known", 0) for r in regions.values()
                for w in (r.get("warm"), r.get("cold")) if w)
    rows.append("Multiplies timed by their Rs." if known else
                "Multiplies counted at their longest: the watch did not find the registers.")
    rows.append(f"plug-in .text: {text:,} bytes ({text / 1024:.1f} KiB); "
                f"deepest stack frame: {frame[0]:,} bytes, {frame[1]}")
    return "\n".join(rows) + "\n"


def check_budget(path, regions, text, frame):
    over = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        # "name cycles N": the warm cycles (cold where a region ran once).
        in_cycles = len(fields) == 3 and fields[1] == "cycles"
        if in_cycles:
            fields = [fields[0], fields[2]]
        if len(fields) != 2 or not (fields[1] == "plain" or fields[1].isdigit()):
            fail_run(f"{path}:{number}: not \"name [cycles] limit\" (limit: a count or plain)")
        name, limit = fields
        def figure(r):
            if not in_cycles:
                return r["insns"]
            return r["warm"]["cycles"] if "warm" in r else r["cold"]["cycles"]
        if name == "text":
            figures = [("text", text)]
        elif name == "frame":
            figures = [(f"frame {frame[1]}", frame[0])]
        elif name == "misaligned":
            figures = [(f"misaligned in {n}", r["misaligned"]) for n, r in regions.items()]
        else:
            figures = [(n, figure(r)) for n, r in regions.items() if fnmatch.fnmatch(n, name)]
            if not figures:
                fail_run(f"{path}:{number}: no region is named {name}")
        for label, value in figures:
            bound = (figure(regions["plain/" + label.split("/", 1)[1]]) if limit == "plain"
                     else int(limit))
            if value > bound:
                unit = " cycles" if in_cycles else ""
                over.append(f"{label}: {value:,}{unit} over its budget of {bound:,} ({limit})")
    return over


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("qemu", "cpu", "sysroot", "watch", "driver", "plugin"):
        p.add_argument("--" + option, required=True)
    p.add_argument("--model", default="sa1110", help="the watch's cycle model: sa1110 or xscale")
    p.add_argument("--xscale", action="store_true",
                   help="a column more: the cycles with an XScale's caches and write buffer")
    p.add_argument("--stack-usage", nargs="+", default=[])
    p.add_argument("--markdown")
    p.add_argument("--budget")
    args = p.parse_args()
    regions = count(args, args.model)
    xscale = count(args, "xscale") if args.xscale else None
    text = text_size(args.plugin)
    frame = deepest_frame(args.stack_usage)
    mhz = 206
    table = (f"Guest instructions under qemu-arm -cpu {args.cpu}, and cycles of the {args.model} "
             f"model (µs at {mhz} MHz; docs/benchmark.md):\n\n" + report(regions, text, frame, mhz, xscale))
    print(table, end="")
    if args.markdown:
        pathlib.Path(args.markdown).write_text(table)
    if args.budget:
        over = check_budget(args.budget, regions, text, frame)
        for o in over:
            print(f"device_cost: {o}", file=sys.stderr)
        sys.exit(1 if over else 0)


if __name__ == "__main__":
    main()
