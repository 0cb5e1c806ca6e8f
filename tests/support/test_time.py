"""Wall-clock limits of the test scripts, all scaled by one whole factor,
PLG_TEST_TIME_SCALE (1 when unset), which the Makefile raises when few cores
are free and the build passes on to every test. A limit is a bound on a wait
for something that happens by itself, never a time the test waits out: a
larger factor only lets a slow machine finish, it never slows a fast one.

    sys.path.insert(0, <this folder>); import test_time
"""
import os
import sys
import time


def _factor():
    text = os.environ.get("PLG_TEST_TIME_SCALE", "") or "1"
    if not text.isdigit() or int(text) < 1:
        sys.exit(f"PLG_TEST_TIME_SCALE={text!r}: not a whole number of at least 1")
    return int(text)


SCALE = _factor()


def seconds(limit):
    """limit, in seconds, as this machine gets it."""
    return limit * SCALE


def wait_for(condition, limit, step=0.05):
    """condition()'s first true value within the scaled limit, else its last."""
    end = time.monotonic() + seconds(limit)
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()
