// A plug-in's exports by the format of its file, and the words this build's
// loader and settings store are named by.
#include "bytes/reader.h"
#include "validator/exports.h"
#include "validator/platform_words.h"

namespace validate {

#if defined(_WIN32)
const platform_words words{"LoadLibraryExW", "loads with LoadLibraryExW", "name",
                           "export directory", "registry key"};
#else
const platform_words words{"dlopen with RTLD_NOW", "loads with RTLD_NOW", "dynamic symbol",
                           "dynamic symbol table", "settings file"};
#endif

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
