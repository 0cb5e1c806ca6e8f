#!/bin/sh
# The factor by which the tests' wall-clock limits grow on this machine now:
# 1 with 8 or more cores free, else 8 / the free cores, rounded up. The free
# cores are those this process may run on less the load average, at least one.
awk -v cores="$(nproc)" '{
    free = cores - $1
    if (free < 1) free = 1
    f = 8 / free
    s = int(f)
    if (s < f) s++
    if (s < 1) s = 1
    print s
}' /proc/loadavg
