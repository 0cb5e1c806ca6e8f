#!/usr/bin/env python3
"""Hostile plug-in files for the bounded readers, made at test time.

  crafted.py DIR [--small] [--plugin PLUGIN]

Writes into DIR (which must exist) files whose tables ask a reader of the
whole file for far more memory or time than their size:

  elf-names.so      a 1.5 MB x86-64 ELF whose 20,000 dynamic symbols all
                    name one 1 MB run of bytes without a NUL
  pe-names.dll      a 6.2 MB PE32+ DLL whose 1,000,000 exported names all
                    point at one 8 KiB run without a NUL
  arm-dynamic.so    a 10.6 MB ARM ELF with 65,535 section headers, each a
                    dynamic section over the same 8 MB of entries
  arm-text.so       an ARM ELF whose one executable section is 1.5 GB (a
                    sparse file: a few KiB on disk)
  sparse.plg        PLUGIN, made 2 GiB long by a hole at its end (sparse), a
                    plug-in that loads as it did (only with --plugin)

--small writes the same structures a few KiB long, for the fuzz target's
corpus (make fuzz). Files are created new (O_EXCL), never over another.
"""
import os
import shutil
import struct
import sys


def create(path):
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644), "wb")


def elf64_shared(symbols, run):
    """ELF64 x86-64 ET_DYN: .dynsym of `symbols` defined functions, each
    named at offset 0 of a .dynstr that is `run` bytes without a NUL."""
    header, sh = 64, 64
    dynsym_at = header
    dynsym_size = 24 * (symbols + 1)
    dynstr_at = dynsym_at + dynsym_size
    shoff = dynstr_at + run
    out = bytearray(b"\x7fELF" + bytes([2, 1, 1]) + bytes(9))
    out += struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, shoff, 0, header, 0, 0, sh, 3, 0)
    out += bytes(24)  # the null symbol
    sym = struct.pack("<IBBHQQ", 0, 0x12, 0, 1, 0x1000, 16)  # GLOBAL FUNC in section 1
    out += sym * symbols
    out += b"A" * run
    out += bytes(sh)  # null section
    out += struct.pack("<IIQQQQIIQQ", 0, 11, 2, 0, dynsym_at, dynsym_size, 2, 1, 8, 24)
    out += struct.pack("<IIQQQQIIQQ", 0, 3, 2, 0, dynstr_at, run, 0, 0, 1, 0)
    return bytes(out)


def pe32plus_dll(names, run):
    """PE32+ DLL: one section holding an export directory of `names` names,
    each pointing at one run of `run` bytes without a NUL."""
    pe, optional_size = 0x40, 240
    section_header = pe + 24 + optional_size
    raw = 0x400
    rva = 0x1000
    directory = 0
    name_table = directory + 40
    ordinals = name_table + 4 * names
    text = ordinals + 2 * names
    body = bytearray(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, 1, names, rva + text + run,
                                 rva + name_table, rva + ordinals))
    body += struct.pack("<I", rva + text) * names
    body += bytes(2 * names)  # every name is function 0
    body += b"B" * run
    body += struct.pack("<I", rva + text)  # function 0's address
    out = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", pe))
    out += b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, optional_size, 0x2022)
    optional = bytearray(struct.pack("<H", 0x20B) + bytes(106) + struct.pack("<I", 16))
    optional += struct.pack("<II", rva + directory, 40) + bytes(8 * 15)
    out += optional
    out += b".edata\0\0" + struct.pack("<IIIIIIHHI", len(body), rva, len(body), raw, 0, 0, 0, 0,
                                       0x40000040)
    out += bytes(raw - len(out))
    out += body
    return bytes(out)


def pe_plugin(names):
    """PE32+ DLL exporting `names` (NUL-terminated, in one section): a
    plug-in's export table for a build that reads but cannot load it."""
    pe, optional_size, raw, rva = 0x40, 240, 0x400, 0x1000
    n = len(names)
    strings = b"".join(name.encode() + b"\0" for name in names)
    functions = 40
    name_table = functions + 4 * n
    ordinals = name_table + 4 * n
    text = ordinals + 2 * n
    body = bytearray(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, 0, 1, n, n, rva + functions,
                                 rva + name_table, rva + ordinals))
    body += b"".join(struct.pack("<I", rva + 0x800 + i) for i in range(n))
    at = rva + text
    for name in names:
        body += struct.pack("<I", at)
        at += len(name) + 1
    body += b"".join(struct.pack("<H", i) for i in range(n))
    body += strings
    out = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", pe))
    out += b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, optional_size, 0x2022)
    out += struct.pack("<H", 0x20B) + bytes(106) + struct.pack("<I", 16)
    out += struct.pack("<II", rva, len(body)) + bytes(8 * 15)
    out += b".edata\0\0" + struct.pack("<IIIIIIHHI", len(body), rva, len(body), raw, 0, 0, 0, 0,
                                       0x40000040)
    out += bytes(raw - len(out))
    return bytes(out + body)


def arm_header(shoff, shnum):
    out = bytearray(b"\x7fELF" + bytes([1, 1, 1]) + bytes(9))
    out += struct.pack("<HHIIIIIHHHHHH", 3, 40, 1, 0, 0, shoff, 0x5000000, 52, 0, 0, 40, shnum, 0)
    return out


def arm_dynamic(sections, entries):
    """ARM ELF: `sections` section headers, all dynamic sections over the same
    `entries` DT_NEEDED entries (no DT_NULL)."""
    dynamic_at = 52
    size = 8 * entries
    shoff = dynamic_at + size
    out = arm_header(shoff, sections)
    out += struct.pack("<II", 1, 1) * entries
    out += struct.pack("<IIIIIIIIII", 0, 6, 3, 0, dynamic_at, size, 0, 0, 4, 8) * sections
    return bytes(out)


def write_arm_text(path, text_size):
    """ARM ELF: one executable section of text_size bytes, a hole but for its
    first word (bx lr), and the section headers after it."""
    text_at = 4096
    shoff = text_at + text_size
    with create(path) as f:
        f.write(arm_header(shoff, 2))
        f.seek(text_at)
        f.write(struct.pack("<I", 0xE12FFF1E))
        f.seek(shoff)
        f.write(bytes(40))
        f.write(struct.pack("<IIIIIIIIII", 0, 1, 6, 0x8000, text_at, text_size, 0, 0, 4, 0))


def write_sparse_copy(plugin, path, size):
    with open(plugin, "rb") as src, create(path) as f:
        shutil.copyfileobj(src, f)
        f.truncate(size)


def main(argv):
    small = "--small" in argv
    plugin = argv[argv.index("--plugin") + 1] if "--plugin" in argv else None
    out = [a for a in argv[1:] if not a.startswith("--") and a != plugin][0]
    files = {
        "elf-names.so": elf64_shared(*((40, 6000) if small else (20000, 1 << 20))),
        "pe-names.dll": pe32plus_dll(*((200, 5000) if small else (1000000, 8192))),
        "arm-dynamic.so": arm_dynamic(*((64, 256) if small else (65535, 1 << 20))),
    }
    for name, data in files.items():
        with create(os.path.join(out, name)) as f:
            f.write(data)
    write_arm_text(os.path.join(out, "arm-text.so"), 32 << 10 if small else 1536 << 20)
    if plugin:
        write_sparse_copy(plugin, os.path.join(out, "sparse.plg"), 2 << 30)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
