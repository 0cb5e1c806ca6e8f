#!/usr/bin/env python3
"""The cycle model's own test: runs sequences.S under qemu-arm with the device
watch and holds each sequence's second run (its code then in the I-cache) to
the cycles worked out by hand below, from the timings of sa1110_model.h.

  model_test.py QEMU CPU WATCH SEQUENCES
"""
import os
import subprocess
import sys
import tempfile

# name: (instructions, cycles, other figures of the region line), in the
# order sequences.S runs them.
EXPECTED = [
    # ldr 1; add 1 + 1 (the load's result); add 1; ldr 1; add 1; add 1
    # (its load two instructions before): 7.
    ("interlock", 6, 7, {"interlocks": 1}),
    # mov 1, mov 1; mul by 7 (12 bits or fewer) 1; add 1 + 1 (the product);
    # mul by 0x12345678 (over 24 bits) 3; mov 1; mla by 100 1; add 1 + 1;
    # smull by 0: 1, and 1 for a long multiply: 14.
    ("short and long multiplies", 9, 14, {"interlocks": 2, "rs_known": 1}),
    # ldm of 8: 8; add of the last loaded register 1 + 1; ldm of 1:
    # max(1, 2) = 2; mov 1: 13.
    ("ldm of 8", 4, 13, {"interlocks": 1}),
    # ldr of a line never read: 1 + 36; add 1 + 1; ldr of the same line 1: 40.
    ("read miss", 3, 40, {"read_misses": 1, "miss_stalls": 36}),
    # Ten stores a cycle apart to ten blocks not in the cache, each an entry
    # that holds the bus 8 cycles: the first leaves at 9, the k-th at
    # 1 + 8k; at cycle 9 the ninth store finds the first gone; at cycle 10
    # the tenth finds 8 entries, waits for the one leaving at 17: 17.
    ("full write buffer", 10, 17, {"buffered": 10, "buffer_stalls": 7}),
    # stm of 8 words of one 32-byte line, not in the cache: 8 cycles, and
    # the words merge into two entries of 16 bytes.
    ("stm of 8", 1, 8, {"buffered": 2, "buffer_stalls": 0}),
    # mov with a register shift 1 + 1; b 1; add after the taken branch
    # 1 + 2; cmp 1; bne not taken 1; add 1: 9.
    ("shift and branch", 6, 9, {}),
]


def main():
    qemu, cpu, watch, program = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "watch")
        run = subprocess.run([qemu, "-cpu", cpu, "-plugin", f"{watch},out={out},model=sa1110",
                              program], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"model_test: the sequences failed ({run.returncode}): {run.stderr.strip()}")
        with open(out) as f:
            regions = []
            for line in f:
                fields = line.split()
                if fields and fields[0] == "region":
                    regions.append(dict(zip(fields[2::2], fields[3::2])))
    if len(regions) != 2 * len(EXPECTED):
        sys.exit(f"model_test: {len(regions)} regions, expected {2 * len(EXPECTED)}")
    wrong = []
    for (name, insns, cycles, others), r in zip(EXPECTED, regions[1::2]):
        want = {"insns": insns, "cycles": cycles, **others}
        for key, value in want.items():
            if int(r[key], 0) != value:
                wrong.append(f"{name}: {key} {r[key]}, worked out as {value}")
        print(f"{name}: {r['insns']} instructions, {r['cycles']} cycles")
    for w in wrong:
        print(f"model_test: {w}", file=sys.stderr)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
