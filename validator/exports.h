// The names a plug-in's file exports, beyond what every linker adds: the
// defined dynamic symbols of an ELF file, the export directory's names of a
// PE file. Either format is read by every build, whatever it loads, at the
// tables' offsets and within the bounds of bytes/reader.h; an error names
// the bound a file broke.
#pragma once

#include <string>
#include <vector>

#include "bytes/reader.h"

namespace validate {

bool read_exported_symbols(const std::string& path, std::vector<std::string>& names,
                           std::string& error);
bool read_exported_symbols(bytes::reader& file, std::vector<std::string>& names,
                           std::string& error);
bool read_elf_exported_symbols(const std::string& path, std::vector<std::string>& names,
                               std::string& error);
bool read_elf_exported_symbols(bytes::reader& file, std::vector<std::string>& names,
                               std::string& error);
bool read_pe_exported_symbols(const std::string& path, std::vector<std::string>& names,
                              std::string& error);
bool read_pe_exported_symbols(bytes::reader& file, std::vector<std::string>& names,
                              std::string& error);

} // namespace validate
