// A plug-in's exports by the format of its file, and the words this build's
// loader and settings store are named by.
#include <cstring>
#include <optional>

#include "validator/byte_reader.h"
#include "validator/exports.h"
#include "validator/platform_words.h"
#include "validator/whole_file.h"

namespace validate {

#if defined(_WIN32)
const platform_words words{"LoadLibraryExW", "loads with LoadLibraryExW", "name",
                           "export directory", "registry key"};
#else
const platform_words words{"dlopen with RTLD_NOW", "loads with RTLD_NOW", "dynamic symbol",
                           "dynamic symbol table", "settings file"};
#endif

bool read_exported_symbols(const std::string& path, std::vector<std::string>& names,
                           std::string& error) {
    const std::optional<std::string> read = read_whole_file(path);
    if (!read) {
        error = "cannot read " + path;
        return false;
    }
    if (read->size() >= 2 && (*read)[0] == 'M' && (*read)[1] == 'Z')
        return read_pe_exported_symbols(path, names, error);
    return read_elf_exported_symbols(path, names, error);
}

} // namespace validate
