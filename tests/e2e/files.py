"""Files the end-to-end tests hand plghost, made as other programs would make
them: BMPs of other writers, PNGs that must be refused, and a PE plug-in
built for the device (tests/support makes the same for the in-process tests).
"""
import struct
import zlib

WIDTH, HEIGHT = 240, 1050
CANVAS_BYTES = WIDTH * HEIGHT * 3


def bmp_pixels(data):
    """The pixel array of a 24-bit BMP that plghost wrote: after the 54-byte header."""
    return data[54:] if len(data) >= 54 else b""


def bmp_file(w, h, bits, header_size=40, top_down=False, dib=None):
    """A BMP as another program might write it: a header of header_size bytes,
    rows padded to four bytes, top-down or not, the pixels taken from a
    bottom-up DIB of w * bits / 8 bytes a row or, without one, all 0x40."""
    row = w * bits // 8
    padded = (row + 3) // 4 * 4
    offset = 14 + header_size
    out = bytearray(b"BM")
    out += struct.pack("<IIII", offset + padded * h, 0, offset, header_size)
    out += struct.pack("<iiHHII", w, -h if top_down else h, 1, bits, 0, padded * h)
    out += bytes(offset - len(out))
    for r in range(h):
        if dib is None:
            out += b"\x40" * padded
            continue
        source = h - 1 - r if top_down else r
        out += dib[source * row:(source + 1) * row] + bytes(padded - row)
    return bytes(out)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def _png(stream, idat_split=0):
    out = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    step = idat_split or len(stream)
    for at in range(0, len(stream), step):
        out += _chunk(b"IDAT", stream[at:at + step])
    return out + _chunk(b"IEND", b"")


def png_with_huge_idat_length():
    """A canvas-sized PNG whose IDAT (at byte 33) says ff ff ff 00 bytes."""
    raw = (b"\x00" + b"\xbe" * (WIDTH * 3)) * HEIGHT
    data = bytearray(_png(zlib.compress(raw, 6)))
    data[33:37] = b"\xff\xff\xff\x00"
    return bytes(data)


def png_bomb(inflated_bytes):
    """A canvas-sized PNG whose zeros inflate to inflated_bytes, built without
    deflating them all: one segment of raw deflate blocks for the first MiB,
    then one for a MiB that follows zeros, repeated (each ends on a byte
    boundary, the window all zeros again); an empty final block and the
    Adler-32, which for n zeros is (n mod 65521) << 16 | 1."""
    mib = 1 << 20
    z = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    zeros = bytes(mib)
    first = z.compress(zeros) + z.flush(zlib.Z_SYNC_FLUSH)
    following = z.compress(zeros) + z.flush(zlib.Z_SYNC_FLUSH)
    segments = max(1, inflated_bytes // mib)
    stream = b"\x78\xda" + first + following * (segments - 1) + b"\x03\x00"
    stream += struct.pack(">I", ((segments * mib) % 65521) << 16 | 1)
    return _png(stream, 1 << 20)


def pe_dll(machine, wide, names):
    """A small PE DLL: one section that holds the export directory, its names,
    their ordinals and the functions' addresses."""
    pe, section_rva, section_file, section_size = 0x40, 0x1000, 0x200, 0x1000
    optional, optional_size = pe + 24, 240 if wide else 224
    sections = optional + optional_size
    b = bytearray(section_file + section_size)

    def put(at, value, n):
        b[at:at + n] = value.to_bytes(n, "little")

    b[0:2] = b"MZ"
    put(0x3C, pe, 4)
    b[pe:pe + 4] = b"PE\0\0"
    put(pe + 4, machine, 2)
    put(pe + 6, 1, 2)
    put(pe + 20, optional_size, 2)
    put(pe + 22, 0x2022, 2)  # a DLL
    put(optional, 0x20B if wide else 0x10B, 2)
    directories = optional + (112 if wide else 96)
    put(directories - 4, 16, 4)
    put(directories, section_rva, 4)
    put(directories + 4, 40, 4)
    b[sections:sections + 6] = b".edata"
    put(sections + 8, section_size, 4)
    put(sections + 12, section_rva, 4)
    put(sections + 16, section_size, 4)
    put(sections + 20, section_file, 4)

    def file(rva):
        return rva - section_rva + section_file

    functions, name_table = section_rva + 0x40, section_rva + 0x100
    ordinals, text = section_rva + 0x200, section_rva + 0x300
    d = file(section_rva)
    put(d + 16, 1, 4)
    put(d + 20, len(names), 4)
    put(d + 24, len(names), 4)
    put(d + 28, functions, 4)
    put(d + 32, name_table, 4)
    put(d + 36, ordinals, 4)
    for i, name in enumerate(names):
        put(file(functions) + 4 * i, 0x2000 + i, 4)
        put(file(name_table) + 4 * i, text, 4)
        put(file(ordinals) + 2 * i, i, 2)
        b[file(text):file(text) + len(name)] = name.encode()
        text += len(name) + 1
    return bytes(b)
