#!/usr/bin/python3
"""Reads a PE build of DAZ_UVAZIVAD.plg with an independent PE reader (pefile)
and checks what a loader and the shell see: machine and image kind, the export
directory's name and entry points, the imports (system DLLs and the stand-ins
only, so no runtime DLL is needed), the icon group and the version record.

    /usr/bin/python3 check_pe.py {x86_64|i686} DAZ_UVAZIVAD.plg
"""
import struct
import sys

import pefile

ENTRY_POINTS = {"plg_valid", "plg_init", "plg_info", "plg_destroy",
                "plg_update_submenu", "plg_submenu_up"}
MACHINES = {"x86_64": (0x8664, 0x20B), "i686": (0x14C, 0x10B)}
# What a Windows installation brings, and our stand-ins. Anything else (a C++
# runtime, libgcc, winpthread) would have to be shipped beside the plug-in.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "gx.dll", "classlib.dll"}
STRINGS = {
    "FileVersion": "1.1",
    "ProductVersion": "1.1",
    "InternalName": "daz_uvazivad",
    "FileDescription": "daz_uvazivad DLL",
    "ProductName": "daz_uvazivad Dynamic Link Library",
    "OriginalFilename": "daz_uvazivad.DLL",
}
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16

failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail))
    if not ok:
        failures.append(what)


def resource_type(pe, type_id):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in root.entries if root is not None else []:
        if entry.id == type_id:
            return entry.directory.entries
    return []


def resource_data(pe, entry):
    """The data of a named resource: its only language."""
    languages = entry.directory.entries
    if len(languages) != 1:
        return None
    data = languages[0].data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def check_image(pe, arch):
    machine, magic = MACHINES[arch]
    check("machine " + arch, pe.FILE_HEADER.Machine == machine, hex(pe.FILE_HEADER.Machine))
    check("PE32+" if magic == 0x20B else "PE32", pe.OPTIONAL_HEADER.Magic == magic,
          hex(pe.OPTIONAL_HEADER.Magic))
    check("a DLL", pe.FILE_HEADER.Characteristics & 0x2000 != 0)


def check_exports(pe):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check("has an export directory", exports is not None)
    if exports is None:
        return
    name = pe.get_string_at_rva(exports.struct.Name)
    check('export directory named "DAZ_UVAZIVAD.plg"', name == b"DAZ_UVAZIVAD.plg", repr(name))
    names = [s.name.decode() if s.name else "#%d" % s.ordinal for s in exports.symbols]
    check("exactly the six entry points, by plain name", sorted(names) == sorted(ENTRY_POINTS),
          ", ".join(names))
    check("no forwarders", all(s.forwarder is None for s in exports.symbols))
    check("six functions in the address table", exports.struct.NumberOfFunctions == 6,
          str(exports.struct.NumberOfFunctions))


def check_imports(pe):
    imports = {i.dll.decode().lower(): {x.name.decode() for x in i.imports if x.name}
               for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    extra = sorted(set(imports) - ALLOWED_IMPORTS)
    check("imports only system DLLs and the stand-ins", not extra, ", ".join(extra))
    check("GXOpenInput and GXCloseInput from gx.dll",
          imports.get("gx.dll") == {"GXOpenInput", "GXCloseInput"}, str(imports.get("gx.dll")))
    check("the application object from classlib.dll",
          {"cl_current_app", "cl_ext_module_init"} <= imports.get("classlib.dll", set()),
          str(imports.get("classlib.dll")))


def check_icon(pe):
    groups = resource_type(pe, RT_GROUP_ICON)
    check("one icon group, 129", [g.id for g in groups] == [129], str([g.id for g in groups]))
    if [g.id for g in groups] != [129]:
        return
    group = resource_data(pe, groups[0])
    check("icon group in one language", group is not None)
    if group is None or len(group) < 6:
        return
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check("icon group holds one icon", (reserved, kind, count) == (0, 1, 1) and len(group) == 6 + 14,
          "type %d, %d icons" % (kind, count))
    if count != 1 or len(group) < 20:
        return
    width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
    check("group entry: 32 x 32, 16 colours, 4 bits per pixel",
          (width, height, colours, planes, bits) == (32, 32, 16, 1, 4),
          "%d x %d, %d colours, %d planes, %d bpp" % (width, height, colours, planes, bits))
    icons = resource_type(pe, RT_ICON)
    check("one icon image", len(icons) == 1, str(len(icons)))
    matching = [i for i in icons if i.id == icon_id]
    if not matching:
        check("icon image %d present" % icon_id, False)
        return
    image = resource_data(pe, matching[0])
    check("icon image as large as the group says", image is not None and len(image) == size,
          "%s != %d" % (None if image is None else len(image), size))
    if image is None or len(image) < 40:
        return
    header = struct.unpack_from("<IiiHHI", image)
    check("icon image: 32 x 32 (with its mask), 4 bpp, uncompressed",
          header == (40, 32, 64, 1, 4, 0), str(header))
    # Header, 16 palette entries, colour rows of 16 bytes, mask rows of 4 bytes.
    check("icon image holds the palette, the pixels and the mask",
          len(image) == 40 + 16 * 4 + 32 * 16 + 32 * 4, str(len(image)))


def check_version(pe):
    versions = resource_type(pe, RT_VERSION)
    check("one version record", len(versions) == 1, str(len(versions)))
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        check("fixed version part", False)
        return
    fixed = fixed[0]
    check("fixed part signature", fixed.Signature == 0xFEEF04BD)
    check("file version 1.0.0.1", (fixed.FileVersionMS, fixed.FileVersionLS) == (0x00010000, 0x00000001),
          "%08x %08x" % (fixed.FileVersionMS, fixed.FileVersionLS))
    check("product version 1.0.0.1",
          (fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00010000, 0x00000001),
          "%08x %08x" % (fixed.ProductVersionMS, fixed.ProductVersionLS))
    check("file type DLL", fixed.FileType == 2, str(fixed.FileType))

    tables, translations = {}, []
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(block, "Var", []):
                translations += var.entry.get(b"Translation", "").split()
    check('one string table, "040904b0"', list(tables) == ["040904b0"], str(list(tables)))
    strings = tables.get("040904b0", {})
    for key, value in STRINGS.items():
        check('%s "%s"' % (key, value), strings.get(key) == value, repr(strings.get(key)))
    extra = sorted(set(strings) - set(STRINGS))
    check("no other strings", not extra, ", ".join(extra))
    check("translation 0x0409, 1200", translations == ["0x0409", "0x04b0"], str(translations))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in MACHINES:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    pe = pefile.PE(sys.argv[2])
    check_image(pe, sys.argv[1])
    check_exports(pe)
    check_imports(pe)
    check_icon(pe)
    check_version(pe)
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
