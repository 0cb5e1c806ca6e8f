// The words this build's loader, exports and settings store are named by
// in reports.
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

} // namespace validate
