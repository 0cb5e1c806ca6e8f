#!/usr/bin/env python3
"""The folders' layers: each folder includes only the folders below it.

  layers_test.py SOURCE_DIR

Reads every #include "..." of the project's own folders and fails, naming
file and line, on an include that reaches a folder above (or beside) its
own, on a bare name that is neither in the including file's folder nor one
of the interface's or the platform's headers, and on a path climbing with
"..". The table below is the whole rule; it has no circle, so the folders
have none.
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
BARE_DIRS = ["include", "platform/include"]
SOURCES = (".c", ".cc", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def problems(root):
    bare = {p.name for d in BARE_DIRS for p in (root / d).glob("*.h")}
    for folder, allowed in BELOW.items():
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
                    if (path.parent / name).exists():
                        continue
                    if name in bare:
                        if folder not in ("os", "bytes"):
                            continue
                        yield f"{where}: {folder}/ sits below the interface's and the platform's headers"
                        continue
                    yield f"{where} is a bare name of another folder: name its folder"
                else:
                    top = name.split("/", 1)[0]
                    if top == folder or top in allowed:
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
