// A file's binary format, from bytes nobody vouches for, and the build of
// plghost that runs a plug-in this one cannot load.
#include <gtest/gtest.h>

#include <string>

#include "host/binary_format.h"

namespace {

using namespace std::string_literals;

std::string elf(char cls, char data, unsigned type, unsigned machine) {
    std::string h(64, '\0');
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = cls;
    h[5] = data;
    const bool little = data == 1;
    auto put16 = [&](std::size_t at, unsigned v) {
        h[at + (little ? 0 : 1)] = char(v & 0xFF);
        h[at + (little ? 1 : 0)] = char(v >> 8);
    };
    put16(16, type);
    put16(18, machine);
    return h;
}

std::string pe(unsigned machine, unsigned magic, unsigned characteristics, unsigned at = 0x80) {
    std::string h(at + 26, '\0');
    h.replace(0, 2, "MZ");
    h[0x3C] = char(at & 0xFF);
    h[0x3D] = char(at >> 8);
    h.replace(at, 4, "PE\0\0"s);
    auto put16 = [&](std::size_t p, unsigned v) {
        h[p] = char(v & 0xFF);
        h[p + 1] = char(v >> 8);
    };
    put16(at + 4, machine);
    put16(at + 22, characteristics);
    put16(at + 24, magic);
    return h;
}

TEST(BinaryFormat, TellsElfAndPeApartAndRefusesWhatIsNeither) {
    const struct {
        const char* name;
        std::string header;
        bool ok;
        const char* format;
        int bits;
        const char* machine;
        bool shared;
    } cases[] = {
        {"ELF x86-64 library", elf(2, 1, 3, 62), true, "ELF", 64, "x86-64", true},
        {"ELF ARM executable", elf(1, 1, 2, 40), true, "ELF", 32, "ARM", false},
        {"ELF big-endian PowerPC", elf(1, 2, 3, 20), true, "ELF", 32, "PowerPC", true},
        {"ELF unknown machine", elf(2, 1, 3, 0x1234), true, "ELF", 64, "machine 0x1234", true},
        {"PE32 x86 DLL", pe(0x14c, 0x10b, 0x2102), true, "PE", 32, "x86", true},
        {"PE32+ x86-64 DLL", pe(0x8664, 0x20b, 0x2022), true, "PE", 64, "x86-64", true},
        {"PE ARM Thumb executable", pe(0x1c2, 0x10b, 0x0102), true, "PE", 32, "ARM Thumb", false},
        {"empty", "", false, "", 0, "", false},
        {"text", "# a README\n", false, "", 0, "", false},
        {"ELF cut short",
         "\x7f"
         "ELF\x02\x01",
         false, "", 0, "", false},
        {"ELF of class 3", elf(3, 1, 3, 62), false, "", 0, "", false},
        {"ELF of byte order 0", elf(2, 0, 3, 62), false, "", 0, "", false},
        {"MZ cut short", "MZ\x90\x00", false, "", 0, "", false},
        {"MZ pointing past the end", pe(0x14c, 0x10b, 0x2102).substr(0, 0x90), false, "", 0, "",
         false},
        {"MZ pointing far away",
         "MZ" + std::string(0x3A, '\0') + "\xff\xff\xff\x7f" + std::string(64, 'x'), false, "", 0,
         "", false},
        {"MZ without PE",
         [] {
             auto h = pe(0x14c, 0x10b, 0x2102);
             h[0x80] = 'N';
             return h;
         }(),
         false, "", 0, "", false},
        {"PE of unknown optional header", pe(0x14c, 0x107, 0x2102), false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        host::binary_format f;
        std::string error;
        ASSERT_EQ(host::read_binary_format(c.header, f, error), c.ok) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(f.format, c.format) << c.name;
        EXPECT_EQ(f.bits, c.bits) << c.name;
        EXPECT_EQ(f.machine, c.machine) << c.name;
        EXPECT_EQ(f.shared_library, c.shared) << c.name;
    }
}

// A plug-in this build cannot load is named, with the build that can.
TEST(BinaryFormat, AForeignPluginNamesThePlghostThatRunsIt) {
    const host::binary_format here = host::this_build_loads();
    EXPECT_EQ(host::foreign_plugin(here), "");
    const struct {
        host::binary_format f;
        const char* says; // "" when this build loads it
    } cases[] = {
        {{"PE", 64, "x86-64", true}, "plghost.exe of a win64 build"},
        {{"PE", 32, "x86", true}, "plghost.exe of a win32 build"},
        {{"PE", 32, "ARM Thumb", true}, "loads on the device alone"},
        {{"ELF", 32, "ARM", true}, "the armel build's plghost"},
        {{"ELF", 64, "x86-64", true}, "a 64-bit x86-64 Linux plghost"},
        {{"ELF", 32, "x86", true}, "the m32 build"},
        {{"ELF", 64, "RISC-V", true}, "no build of plghost runs it"},
    };
    for (const auto& c : cases) {
        const std::string note = host::foreign_plugin(c.f);
        const bool native = c.f.format == here.format && c.f.bits == here.bits &&
                            c.f.machine == here.machine;
        if (native) {
            EXPECT_EQ(note, "") << c.says;
            continue;
        }
        // "an ELF ...", "a PE ...".
        const std::string article = c.f.format == "ELF" ? "an " : "a ";
        EXPECT_EQ(note.rfind(article + c.f.format + " " + std::to_string(c.f.bits) + "-bit " +
                                 c.f.machine + " plug-in, and this plghost loads " + here.format,
                             0),
                  0u)
            << note;
        EXPECT_NE(note.find(c.says), std::string::npos) << note;
    }
}

} // namespace
