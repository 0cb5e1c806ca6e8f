// A PE file's imported DLLs, read within the file's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/pe_imports.h"
#include "pe_file.h"

namespace {

// The DLLs a plug-in imports, for the Windows loader's "module not found".
TEST(ImportedDlls, AreReadInOrderAndABrokenTableGivesFewerNotAFault) {
    auto with = [](auto change) {
        pe_dll d;
        d.imports = {"KERNEL32.dll", "libgcc_s_dw2-1.dll"};
        change(d);
        return d;
    };
    const struct {
        const char* name;
        pe_dll dll;
        std::vector<std::string> imports;
    } cases[] = {
        {"two DLLs", with([](pe_dll&) {}), {"KERNEL32.dll", "libgcc_s_dw2-1.dll"}},
        {"PE32", with([](pe_dll& d) { d.wide = false; }), {"KERNEL32.dll", "libgcc_s_dw2-1.dll"}},
        {"none", with([](pe_dll& d) { d.imports.clear(); }), {}},
        {"the table in no section", with([](pe_dll& d) { d.import_rva = 0x7000; }), {}},
        {"the table cut off after its first name",
         with([](pe_dll& d) { d.cut = 0x200 + 0xA00 + 5; }), {"KERNE"}},
        {"the file cut inside the headers", with([](pe_dll& d) { d.cut = 0x60; }), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pe_imported_dlls(c.dll.bytes()), c.imports) << c.name;
    EXPECT_TRUE(pe_imported_dlls("").empty());
    EXPECT_TRUE(pe_imported_dlls("MZ").empty());
}

} // namespace
