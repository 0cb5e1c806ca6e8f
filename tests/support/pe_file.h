// A small PE DLL image, enough for the readers of a file's format and
// exports: one section that holds the export directory, its names, their
// ordinals and the functions' addresses (all nonzero), and functions
// exported by ordinal alone after the named ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pe_dll {
    unsigned machine = 0x8664; // x86-64
    bool wide = true;          // PE32+, else PE32
    std::vector<std::string> names;
    unsigned unnamed = 0;      // functions exported by ordinal alone
    std::uint32_t export_rva = 0x1000; // 0: no export directory
    std::uint32_t name_count_override = 0; // nonzero: the count the directory states
    std::vector<std::string> imports;      // DLL names of the import directory
    std::uint32_t import_rva = 0x1800;     // where it lies, when there are imports
    std::size_t cut = 0;                   // nonzero: the file ends after this many bytes

    std::string bytes() const {
        constexpr std::uint32_t pe = 0x40, section_rva = 0x1000, section_file = 0x200;
        constexpr std::uint32_t section_size = 0x1000;
        const std::uint32_t optional = pe + 24, optional_size = wide ? 240 : 224;
        const std::uint32_t sections = optional + optional_size;
        std::string b(section_file + section_size, '\0');
        auto put = [&](std::uint32_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        b[0] = 'M', b[1] = 'Z';
        put(0x3C, pe, 4);
        b.replace(pe, 4, std::string("PE\0\0", 4));
        put(pe + 4, machine, 2);
        put(pe + 6, 1, 2);
        put(pe + 20, optional_size, 2);
        put(pe + 22, 0x2022, 2); // a DLL
        put(optional, wide ? 0x20B : 0x10B, 2);
        const std::uint32_t directories = optional + (wide ? 112 : 96);
        put(directories - 4, 16, 4);
        put(directories, export_rva, 4);
        put(directories + 4, 40, 4);
        b.replace(sections, 5, ".edata");
        put(sections + 8, section_size, 4);
        put(sections + 12, section_rva, 4);
        put(sections + 16, section_size, 4);
        put(sections + 20, section_file, 4);
        // The directory at the section's start, its tables after it.
        const auto file = [&](std::uint32_t rva) { return rva - section_rva + section_file; };
        const std::uint32_t count = std::uint32_t(names.size()) + unnamed;
        const std::uint32_t functions = section_rva + 0x40, name_table = section_rva + 0x100,
                            ordinals = section_rva + 0x200, strings = section_rva + 0x300;
        const std::uint32_t d = file(section_rva);
        put(d + 16, 1, 4);
        put(d + 20, count, 4);
        put(d + 24, name_count_override ? name_count_override : std::uint32_t(names.size()), 4);
        put(d + 28, functions, 4);
        put(d + 32, name_table, 4);
        put(d + 36, ordinals, 4);
        std::uint32_t text = strings;
        for (std::uint32_t i = 0; i < count; ++i) put(file(functions) + 4 * i, 0x2000 + i, 4);
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            put(file(name_table) + 4 * i, text, 4);
            put(file(ordinals) + 2 * i, i, 2);
            b.replace(file(text), names[i].size(), names[i]);
            text += std::uint32_t(names[i].size()) + 1;
        }
        if (!imports.empty()) {
            put(directories + 8, import_rva, 4);
            put(directories + 12, 20 * std::uint32_t(imports.size() + 1), 4);
            std::uint32_t name_at = section_rva + 0xA00;
            for (std::uint32_t i = 0; i < imports.size(); ++i) {
                if (import_rva >= section_rva && import_rva < section_rva + 0x900)
                    put(file(import_rva) + 20 * i + 12, name_at, 4);
                b.replace(file(name_at), imports[i].size(), imports[i]);
                name_at += std::uint32_t(imports[i].size()) + 1;
            }
        }
        if (cut != 0) b.resize(cut);
        return b;
    }
};
