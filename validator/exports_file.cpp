// A plug-in's exports by the format of its file: a PE file's from its
// export directory, any other's as ELF.
#include "bytes/reader.h"
#include "validator/exports.h"

namespace validate {

bool read_exported_symbols(bytes::reader& file, std::vector<std::string>& names,
                           std::string& error) {
    if (file.ok() && file.size() >= 2 && file.get(0, 2) == 0x5A4D) // "MZ"
        return read_pe_exported_symbols(file, names, error);
    return read_elf_exported_symbols(file, names, error);
}

bool read_exported_symbols(const std::string& path, std::vector<std::string>& names,
                           std::string& error) {
    bytes::reader file(path);
    return read_exported_symbols(file, names, error);
}

} // namespace validate
