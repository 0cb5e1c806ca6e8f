// The device reader: the decoder of what an ARMv4 core lacks, word by word,
// and what it finds in small ELF files built here (code, mapping and function
// symbols, imports, the dynamic section), the files it must refuse without
// reading past them, and the device check's verdicts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "validator/arm_device.h"
#include "validator/arm_symbols.h"
#include "validator/checks.h"
#include "temp_dir.h"

namespace {

// Encodings as the GNU assembler gives them.
TEST(Armv4Decoder, NamesWhatTheStrongArmLacksAndNothingItHas) {
    struct row {
        std::uint32_t word;
        const char* lacks; // null: ARMv4 has it
        const char* text;
    };
    const row rows[] = {
        {0xE12FFF1E, "bx", "bx lr"},
        {0x012FFF13, "bx", "bxeq r3"},
        {0xE12FFF33, "blx", "blx r3"},
        {0xFA000001, "blx", "blx label"},
        {0xFB000001, "blx", "blx label (H set)"},
        {0xE16F0F11, "clz", "clz r0, r1"},
        {0xE1C200D0, "ldrd", "ldrd r0, r1, [r2]"},
        {0xE1C120F8, "strd", "strd r2, r3, [r1, #8]"},
        {0xF5D0F000, "pld", "pld [r0]"},
        {0xF7D0F001, "pld", "pld [r0, r1]"},
        {0xE1600281, "DSP multiply", "smulbb r0, r1, r2"},
        {0xE10032C1, "DSP multiply", "smlabt r0, r1, r2, r3"},
        {0xE12002A1, "DSP multiply", "smulwb r0, r1, r2"},
        {0xE12032C1, "DSP multiply", "smlawt r0, r1, r2, r3"},
        {0xE1410382, "DSP multiply", "smlalbb r0, r1, r2, r3"},
        {0xE1020051, "qadd/qsub", "qadd r0, r1, r2"},
        {0xE1620051, "qadd/qsub", "qdsub r0, r1, r2"},
        {0xE1910F9F, "ldrex/strex", "ldrex r0, [r1]"},
        {0xE1820F91, "ldrex/strex", "strex r0, r1, [r2]"},
        {0xE1D10F9F, "ldrex/strex", "ldrexb r0, [r1]"},
        {0xE1A10F92, "ldrex/strex", "strexd r0, r2, r3, [r1]"},
        {0xF57FF01F, "clrex", "clrex"},
        // Their ARMv4 neighbours in the encoding space.
        {0xE1A0F00E, nullptr, "mov pc, lr"},
        {0xE1D100B0, nullptr, "ldrh r0, [r1]"},
        {0xE1D100D0, nullptr, "ldrsb r0, [r1] (ldrd's encoding with L set)"},
        {0xE1D100F2, nullptr, "ldrsh r0, [r1, #2] (strd's with L set)"},
        {0xE1C100B0, nullptr, "strh r0, [r1]"},
        {0xE0000291, nullptr, "mul r0, r1, r2"},
        {0xE0203291, nullptr, "mla r0, r1, r2, r3"},
        {0xE0C10392, nullptr, "smull r0, r1, r2, r3"},
        {0xE0A10392, nullptr, "umlal r0, r1, r2, r3"},
        {0xE1020091, nullptr, "swp r0, r1, [r2] (bit 23 clear, unlike ldrex)"},
        {0xE1420091, nullptr, "swpb r0, r1, [r2]"},
        {0xE10F0000, nullptr, "mrs r0, cpsr"},
        {0xE121F000, nullptr, "msr cpsr_c, r0"},
        {0xE8BD8010, nullptr, "pop {r4, pc}"},
        {0xEB000000, nullptr, "bl label"},
        {0xEF000000, nullptr, "svc 0"},
        {0x00000000, nullptr, "andeq r0, r0, r0"},
    };
    for (const row& r : rows) {
        const char* got = validate::arm_device::armv4_lacks(r.word);
        EXPECT_STREQ(got, r.lacks) << r.text;
    }
}

// --- A small ARM shared object, section by section --------------------------------

constexpr std::uint32_t text_address = 0x1000;

// One entry of .symtab or .dynsym. The defaults make a plain label in .text, so a mapping symbol
// needs only its name and address, as in {"$a", 0x1000}.
struct symbol {
    std::string name;
    std::uint32_t value;
    unsigned type = 0;  // STT_NOTYPE; 2 is STT_FUNC
    unsigned shndx = 1; // .text; 0 for an import
};

// What a test case can vary in the built file. The cases fill it by position (machine, code,
// symbols, imports, dynamic), so a new member belongs at the end, with a default.
struct elf_file {
    std::uint16_t machine = 40; // EM_ARM
    std::vector<std::uint32_t> code;
    std::vector<symbol> symbols{};        // .symtab
    std::vector<std::string> imports{};   // undefined .dynsym entries
    std::vector<std::uint32_t> dynamic{}; // tag, value pairs; DT_NULL added

    std::string bytes() const;
};

// Writes the low size bytes of v at offset at, least significant first, over what is there, and
// grows the string with zeros when it is too short. With at equal to out.size() it appends:
// 0xE12FFF1E as 4 bytes adds 1E FF 2F E1.
void put(std::string& out, std::size_t at, std::uint64_t v, int size) {
    if (out.size() < at + std::size_t(size)) out.resize(at + std::size_t(size));
    for (int i = 0; i < size; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Lays the file out as the 52-byte ELF header, the data of each section padded to 4 bytes, the
// section names, and last the section header table. The header's fields that point to that table
// are filled in at the end, when its offset is known. There are no program headers, so a reader
// has only the sections to go by.
std::string elf_file::bytes() const {
    std::string f(52, '\0');
    // The literal is split because E is a hexadecimal digit: written as one, "\x7fELF" would take
    // the E into the escape.
    f.replace(0, 4,
              "\x7f"
              "ELF");
    f[4] = 1; // 32-bit
    f[5] = 1; // little-endian
    f[6] = 1;
    put(f, 16, 3, 2); // ET_DYN
    put(f, 18, machine, 2);
    struct piece {
        std::string name;
        std::uint32_t type, flags, addr, link;
        std::string data;
        std::uint32_t entsize;
    };
    // Builds a string table and appends each name's offset in it to at. The leading NUL makes
    // offset 0 the empty name, as ELF wants; "$a" and "$d" then land at 1 and 4.
    auto strings = [](const std::vector<std::string>& names, std::vector<std::uint32_t>& at) {
        std::string t(1, '\0');
        for (const std::string& n : names) {
            at.push_back(std::uint32_t(t.size()));
            t += n + '\0';
        }
        return t;
    };
    // Builds a symbol table of 16-byte entries after the null entry that ELF requires first. at
    // must hold the name offsets of the same symbols in the same order, from the string table that
    // the section links to. The size field at offset 8 stays 0.
    auto table = [](const std::vector<symbol>& syms, const std::vector<std::uint32_t>& at) {
        std::string t(16, '\0');
        for (std::size_t i = 0; i < syms.size(); ++i) {
            std::string e(16, '\0');
            put(e, 0, at[i], 4);
            put(e, 4, syms[i].value, 4);
            // The low half of this byte is the type, the high half the binding: local for a symbol
            // with a section, global (0x10) for an undefined one. An imported function thus gets
            // 0x12.
            put(e, 12, syms[i].type | (syms[i].shndx ? 0 : 0x10), 1);
            put(e, 14, syms[i].shndx, 2);
            t += e;
        }
        return t;
    };
    std::vector<std::string> names;
    for (const symbol& s : symbols) names.push_back(s.name);
    std::vector<std::uint32_t> name_at, import_at;
    const std::string strtab = strings(names, name_at), dynstr = strings(imports, import_at);
    std::vector<symbol> undefined;
    for (const std::string& n : imports) undefined.push_back({n, 0, 2, 0});
    std::string text, dyn;
    for (std::uint32_t w : code) put(text, text.size(), w, 4);
    for (std::uint32_t v : dynamic) put(dyn, dyn.size(), v, 4);
    // Eight zero bytes are one whole entry, the DT_NULL tag and its value, which ends the dynamic
    // section even when the case gives no entries.
    put(dyn, dyn.size(), 0, 8);
    // The order sets the section numbers, counted from 1 after the null header: .text is 1,
    // .strtab 2, .symtab 3, .dynstr 4, .dynsym 5, .dynamic 6. The link values 2 and 4, the default
    // shndx of a symbol and the header offsets in the test of damaged files all depend on it, so a
    // new section goes at the end.
    const std::vector<piece> pieces{
        {".text", 1, 6, text_address, 0, text, 0},
        {".strtab", 3, 0, 0, 0, strtab, 0},
        {".symtab", 2, 0, 0, 2, table(symbols, name_at), 16},
        {".dynstr", 3, 2, 0, 0, dynstr, 0},
        {".dynsym", 11, 2, 0, 4, table(undefined, import_at), 16},
        {".dynamic", 6, 3, 0, 4, dyn, 8},
    };
    std::vector<std::string> section_names;
    for (const piece& p : pieces) section_names.push_back(p.name);
    section_names.push_back(".shstrtab");
    std::vector<std::uint32_t> section_name_at;
    const std::string shstrtab = strings(section_names, section_name_at);
    std::vector<std::uint32_t> offsets;
    for (const piece& p : pieces) {
        offsets.push_back(std::uint32_t(f.size()));
        // The padding goes into the file only; the section's size is later taken from p.data, so a
        // reader does not see the added zeros as content.
        f += p.data;
        while (f.size() % 4) f += '\0';
    }
    const std::uint32_t shstrtab_at = std::uint32_t(f.size());
    f += shstrtab;
    while (f.size() % 4) f += '\0';
    const std::size_t shoff = f.size();
    // Two headers more than there are pieces: the null one in front, left as the zeros that resize
    // writes, and the one of .shstrtab at the end.
    f.resize(shoff + 40 * (pieces.size() + 2));
    // The last round, with i equal to pieces.size(), writes the header of .shstrtab. pieces[i]
    // does not exist then, which is why each field that comes from it is chosen by names_section.
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
        const std::size_t h = shoff + 40 * (i + 1);
        const bool names_section = i == pieces.size();
        put(f, h, section_name_at[i], 4);
        put(f, h + 4, names_section ? 3 : pieces[i].type, 4);
        put(f, h + 8, names_section ? 0 : pieces[i].flags, 4);
        put(f, h + 0xC, names_section ? 0 : pieces[i].addr, 4);
        put(f, h + 0x10, names_section ? shstrtab_at : offsets[i], 4);
        put(f, h + 0x14, names_section ? shstrtab.size() : pieces[i].data.size(), 4);
        put(f, h + 0x18, names_section ? 0 : pieces[i].link, 4);
        put(f, h + 0x24, names_section ? 0 : pieces[i].entsize, 4);
    }
    put(f, 0x20, shoff, 4);
    put(f, 0x2E, 40, 2);
    // With six pieces this gives 8 section headers, and the line below names number 7, .shstrtab,
    // as the one holding the section names.
    put(f, 0x30, pieces.size() + 2, 2);
    put(f, 0x32, pieces.size() + 1, 2);
    return f;
}

constexpr std::uint32_t mov_r0_1 = 0xE3A00001, ldr_r0 = 0xE5910000, mov_pc_lr = 0xE1A0F00E;
constexpr std::uint32_t bx_lr = 0xE12FFF1E, clz = 0xE16F0F11, smulbb = 0xE1600281;

std::string summary(const validate::arm_device::report& r) {
    std::string s;
    for (const validate::arm_device::instruction_use& u : r.lacking) {
        char at[64];
        std::snprintf(at, sizeof at, "%s x%llu @%llx ", u.name.c_str(),
                      static_cast<unsigned long long>(u.count),
                      static_cast<unsigned long long>(u.first));
        s += at;
    }
    for (const std::string& t : r.thumb) s += "thumb:" + t + " ";
    for (const std::string& h : r.float_helpers) s += "float:" + h + " ";
    for (const std::string& h : r.other_helpers) s += "helper:" + h + " ";
    if (r.text_relocations) s += "textrel ";
    return s;
}

struct device_case {
    const char* what;
    elf_file file;
    bool arm;
    const char* found; // summary(); "" when it runs on an ARMv4 core
    bool fit;          // fit_for_armv4(), as other helpers do not count
};

// Code starts at 0x1000 with 4 bytes a word, which gives the expected addresses: in the second
// case bx is words 1, 3 and 5, hence "bx x3 @1004". In the literal pool case $d covers 0x1004 and
// 0x1008, so both bx patterns there are skipped and only clz at 0x100c counts. The floating-point
// helpers are expected in sorted order, not in that of the imports.
std::vector<device_case> device_cases() {
    return {
        {"ARMv4 code only", {40, {mov_r0_1, ldr_r0, mov_pc_lr}}, true, "", true},
        {"each lacking kind counted, first address kept",
         {40, {mov_r0_1, bx_lr, clz, bx_lr, smulbb, bx_lr}},
         true,
         "bx x3 @1004 clz x1 @1008 DSP multiply x1 @1010 ",
         false},
        {"a literal pool ($d) holding bx's bits is data, and $a ends it",
         {40, {mov_pc_lr, bx_lr, bx_lr, clz}, {{"$a", 0x1000}, {"$d", 0x1004}, {"$a.1", 0x100C}}},
         true,
         "clz x1 @100c ",
         false},
        {"a $t mapping symbol is Thumb code, not decoded as ARM",
         {40, {mov_pc_lr, bx_lr}, {{"$a", 0x1000}, {"$t", 0x1004}}},
         true,
         "thumb:code at 0x1004 ",
         false},
        {"a function at an odd address is Thumb",
         {40, {mov_pc_lr, mov_pc_lr}, {{"f_arm", 0x1000, 2}, {"f_thumb", 0x1005, 2}}},
         true,
         "thumb:f_thumb ",
         false},
        {"floating-point helpers imported; other helpers listed; the rest not",
         {40,
          {mov_pc_lr},
          {},
          {"memcpy", "__aeabi_dadd", "__aeabi_uldivmod", "__adddf3", "__aeabi_i2f", "__udivsi3",
           "__cxa_finalize", "__stack_chk_fail"}},
         true,
         "float:__adddf3 float:__aeabi_dadd float:__aeabi_i2f helper:__aeabi_uldivmod "
         "helper:__udivsi3 ",
         false},
        {"run-time helpers alone keep it fit",
         {40, {mov_pc_lr}, {}, {"__aeabi_uldivmod"}},
         true,
         "helper:__aeabi_uldivmod ",
         true},
        {"DT_TEXTREL", {40, {mov_pc_lr}, {}, {}, {22, 0}}, true, "textrel ", false},
        {"DF_TEXTREL in DT_FLAGS", {40, {mov_pc_lr}, {}, {}, {30, 4}}, true, "textrel ", false},
        {"DT_FLAGS without it", {40, {mov_pc_lr}, {}, {}, {30, 8}}, true, "", true},
        {"x86-64 code is not looked at", {62, {bx_lr}}, false, "", true},
    };
}

TEST(ArmDeviceReport, FindsWhatAnArmv4CoreCannotRun) {
    for (const device_case& c : device_cases()) {
        validate::arm_device::report r;
        std::string error;
        ASSERT_TRUE(validate::arm_device::read_report(c.file.bytes(), r, error))
            << c.what << ": " << error;
        EXPECT_EQ(r.arm, c.arm) << c.what;
        EXPECT_EQ(summary(r), c.found) << c.what;
        EXPECT_EQ(r.fit_for_armv4(), c.fit) << c.what;
        EXPECT_EQ(r.problems().empty(), c.fit) << c.what << ": " << r.problems();
    }
}

TEST(ArmDeviceReport, RefusesDamagedFilesWithoutReadingPastThem) {
    const std::string good =
        elf_file{40, {bx_lr, mov_pc_lr}, {{"$a", 0x1000}}, {"__aeabi_dadd"}, {22, 0}}.bytes();
    const std::size_t shoff = std::uint8_t(good[0x20]) | std::uint8_t(good[0x21]) << 8;
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string f = good;
        put(f, at, v, 4);
        return f;
    };
    const std::size_t text_header = shoff + 40, strtab_header = shoff + 2 * 40,
                      symtab_header = shoff + 3 * 40, dynsym_header = shoff + 5 * 40;
    // Another section made code or a symbol table over bytes that one
    // already covers.
    auto overlapping = [&](std::uint32_t type, std::uint32_t flags) {
        std::string f = good;
        put(f, strtab_header + 4, type, 4);
        put(f, strtab_header + 8, flags, 4);
        put(f, strtab_header + 0x10, 0, 4);
        put(f, strtab_header + 0x14, std::uint32_t(good.size()), 4);
        return f;
    };
    struct bad {
        const char* what;
        std::string file;
        const char* error;
    };
    const bad cases[] = {
        {"no ELF magic", "MZ" + good.substr(2), "not an ELF file"},
        {"shorter than an ELF header", good.substr(0, 40), "not an ELF file"},
        {"section headers past the end", patched(0x20, std::uint32_t(good.size())),
         "truncated section headers"},
        {"no section headers", patched(0x20, 0), "no section headers"},
        {"code past the end", patched(text_header + 0x14, 0x7FFFFFF0),
         "truncated executable section"},
        {"code offset past the end", patched(text_header + 0x10, 0xFFFFFFF0),
         "truncated executable section"},
        {"symbol table past the end", patched(symtab_header + 0x14, 0xFFFFFFF0),
         "truncated symbol table"},
        {"symbol table's strings not a section", patched(symtab_header + 0x18, 99),
         "truncated symbol table"},
        {"imports past the end", patched(dynsym_header + 0x10, std::uint32_t(good.size())),
         "truncated symbol table"},
        {"code over the whole file besides .text", overlapping(1, 6),
         "overlapping executable sections"},
        {"a symbol table over the whole file besides .symtab", overlapping(2, 0),
         "overlapping symbol tables"},
        {"a dynamic section over the whole file besides .dynamic", overlapping(6, 0),
         "overlapping dynamic sections"},
    };
    for (const bad& c : cases) {
        validate::arm_device::report r;
        std::string error;
        EXPECT_FALSE(validate::arm_device::read_report(c.file, r, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Every prefix of the file: an answer, never a read past its end (the
    // sanitizer builds see to that).
    for (std::size_t n = 0; n < good.size(); ++n) {
        validate::arm_device::report r;
        std::string error;
        if (validate::arm_device::read_report(good.substr(0, n), r, error)) {
            EXPECT_TRUE(r.arm) << n;
        }
    }
}

TEST(DeviceCheck, WarnsForArmv5teFailsForTheStrongArmSkipsOtherMachines) {
    temp_dir dir;
    struct row {
        const char* what;
        std::string file;
        validate::verdict armv5te, armv4;
    };
    using validate::verdict;
    // The last two rows differ in what is still known: 60 bytes keep the whole ELF header, which
    // names ARM, but lose the sections, so the check warns under either setting, while a file
    // without the ELF magic is skipped.
    const row rows[] = {
        {"ARMv4 code", elf_file{40, {mov_r0_1, mov_pc_lr}}.bytes(), verdict::pass, verdict::pass},
        {"bx", elf_file{40, {bx_lr}}.bytes(), verdict::warn, verdict::fail},
        {"a floating-point helper", elf_file{40, {mov_pc_lr}, {}, {"__aeabi_fmul"}}.bytes(),
         verdict::warn, verdict::fail},
        {"x86-64", elf_file{62, {bx_lr}}.bytes(), verdict::skip, verdict::skip},
        {"no ELF file", std::string(64, 'M'), verdict::skip, verdict::skip},
        {"damaged", elf_file{40, {bx_lr}}.bytes().substr(0, 60), verdict::warn, verdict::warn},
    };
    for (const row& r : rows) {
        const std::string path = dir.file("plugin.plg");
        write_file(path, r.file);
        // The same file is checked twice, with no device named and with "armv4"; what only earns a
        // warning in the first must fail in the second. Every row reuses one path, as write_file
        // truncates what the row before left.
        const validate::result v5 = validate::check_device({path, 0, ""});
        const validate::result v4 = validate::check_device({path, 0, "armv4"});
        EXPECT_EQ(v5.v, r.armv5te) << r.what << ": " << v5.message;
        EXPECT_EQ(v4.v, r.armv4) << r.what << ": " << v4.message;
    }
}

// A function of the plug-in's own calling a floating-point helper linked in,
// which holds what ARMv4 lacks: named by function, with its caller.
TEST(ArmSymbols, NameFunctionsCallersAndFloatHelpersLinkedIn) {
    // plg_paint at 0x1000: mov; bl 0x100c; mov pc, lr. __aeabi_fmul at 0x100c: clz; bx lr.
    constexpr std::uint32_t bl_plus_0 = 0xEB000000;
    const std::string file =
        elf_file{40,
                 {mov_r0_1, bl_plus_0, mov_pc_lr, clz, bx_lr},
                 {{"$a", text_address}, {"plg_paint", text_address, 2}, {"__aeabi_fmul", 0x100C, 2}}}
            .bytes();
    const std::vector<validate::arm_device::function_symbol> functions =
        validate::arm_device::function_symbols(file);
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(validate::arm_device::function_at(functions, 0x1004), "plg_paint+0x4");
    EXPECT_EQ(validate::arm_device::function_at(functions, 0x1010), "__aeabi_fmul+0x4");
    EXPECT_EQ(validate::arm_device::function_at(functions, 0xFFC), "");
    const std::vector<validate::arm_device::call_site> calls = validate::arm_device::calls(file);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at, 0x1004u);
    EXPECT_EQ(calls[0].target, 0x100Cu);
    validate::arm_device::report r;
    std::string error;
    ASSERT_TRUE(validate::arm_device::read_report(file, r, error)) << error;
    const validate::arm_device::float_use floats =
        validate::arm_device::floats_of(file, r, functions);
    EXPECT_EQ(floats.linked, std::vector<std::string>{"__aeabi_fmul (called by plg_paint)"});
    ASSERT_EQ(floats.lacking.count("__aeabi_fmul"), 1u);
    EXPECT_EQ(floats.lacking.at("__aeabi_fmul"), (std::set<std::string>{"bx", "clz"}));
    EXPECT_EQ(validate::arm_device::without_clone_suffix("scale.constprop.0"), "scale");

    // Cut anywhere, the file gives fewer symbols and calls, never a read
    // past its end (the sanitizer build sees to that) nor a name not in it.
    for (std::size_t length = 0; length < file.size(); length += 3) {
        const std::string cut = file.substr(0, length);
        for (const validate::arm_device::function_symbol& f :
             validate::arm_device::function_symbols(cut))
            EXPECT_TRUE(f.name == "plg_paint" || f.name == "__aeabi_fmul") << length;
        EXPECT_LE(validate::arm_device::calls(cut).size(), 1u) << length;
        const validate::arm_device::code_extent c = validate::arm_device::code_of(cut);
        EXPECT_LE(c.first, c.end) << length;
    }
}

} // namespace
