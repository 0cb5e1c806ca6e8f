#!/usr/bin/env python3
"""The folders' layers: each folder includes only the folders below it.

  layers_test.py SOURCE_DIR

Reads every #include "..." of the project's own folders, of their tests,
the benchmarks and the fuzz targets, and fails, naming file and line, on an
include that reaches a folder above (or beside) its own, on a bare name that
is neither in the including file's folder nor one of the interface's or the
platform's headers (nor, for a test, a helper of tests/support), and on a
path climbing with "..". The tables below are the whole rule; BELOW has no
circle, so the folders have none.
"""
import pathlib
import re
import sys

# Folder: the folders it may include, besides itself.
BELOW = {
    "bytes": set(),
    "os": {"bytes"},
    "platform": {"os"},
    "raster": set(),
    "plugin": {"raster"},
    "host": {"os", "bytes"},
    "validator": {"host", "os", "bytes"},
    "view": {"host", "os", "bytes"},
    "cli": {"view", "validator", "host", "os", "bytes"},
}
# Headers a device plug-in includes by bare name: the interface's and the
# platform's. The OS layer sits below them.
BARE_DIRS = ["include", "platform/include", "platform/armv4rt"]
# A library's tests (tests/host for host/) test that folder: they include it
# and the folders below it. The plug-in's tests also load the built module
# through the host's plug-in library, as a host does.
TESTS_ALSO = {"plugin": {"host", "os", "bytes"}}
# The other folders of tests, and the benchmarks and fuzz targets: the
# library folders each includes.
OTHERS = {
    "tests/support": set(BELOW),  # the tests' helpers
    "tests/armv4": {"plugin", "raster"},  # the StrongARM's freestanding run
    "tests/header": set(),
    "tests/link_refusal": set(),
    "tests/e2e": set(),
    "tests/random_run": set(),
    "tests/sdk": set(),
    "bench": {"raster", "validator"},  # the device watch's marks
    "fuzz": {"raster", "host", "validator", "bytes", "platform"},
}
# Not held to a room: the layers test's own fixture.
SKIPPED = ["tests/layers"]
SOURCES = (".c", ".cc", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def rooms(root):
    """(folder, what it may include besides itself, its tests' helpers' folder or None)."""
    for folder, allowed in BELOW.items():
        yield folder, allowed, None
    tests = root / "tests"
    for path in sorted(tests.iterdir()) if tests.is_dir() else []:
        rel = path.relative_to(root).as_posix()
        if not path.is_dir() or rel in SKIPPED:
            continue
        if path.name in BELOW:
            allowed = {path.name} | BELOW[path.name] | TESTS_ALSO.get(path.name, set())
        elif rel in OTHERS:
            allowed = OTHERS[rel]
        else:
            yield rel, None, None
            continue
        yield rel, allowed, tests / "support"
    for rel in ("bench", "fuzz"):
        if (root / rel).is_dir():
            yield rel, OTHERS[rel], tests / "support"


def problems(root):
    bare = {p.name for d in BARE_DIRS for p in (root / d).glob("*.h")}
    for folder, allowed, helpers in rooms(root):
        if allowed is None:
            yield f"{folder}/: a folder of tests with no room: name it in OTHERS"
            continue
        helper_names = {p.name for p in helpers.glob("*.h")} if helpers else set()
        own = folder.split("/")[-1]
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCES:
                continue
            rel = path.relative_to(root)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                where = f"{rel}:{number}: \"{name}\""
                if ".." in pathlib.PurePosixPath(name).parts:
                    yield f"{where} climbs with .."
                elif "/" not in name:
                    if (path.parent / name).exists() or name in helper_names:
                        continue
                    if name in bare:
                        if own not in ("os", "bytes"):
                            continue
                        yield f"{where}: {folder}/ sits below the interface's and the platform's headers"
                        continue
                    yield f"{where} is a bare name of another folder: name its folder"
                else:
                    top = name.split("/", 1)[0]
                    if top == own or top in allowed:
                        continue
                    if top in BELOW:
                        yield f"{where} reaches {top}/, not below {folder}/"
                    # Otherwise a library's own path (SDL2/..., sys/...).


def main():
    root = pathlib.Path(sys.argv[1])
    found = list(problems(root))
    for p in found:
        print(p)
    print(f"{len(found)} include(s) against the layers" if found else "layers: every include points down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
