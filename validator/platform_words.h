// The names the platform's things go by in reports: the loader's, the
// exports', the settings store's (defined in exports.cpp).
#pragma once

namespace validate {

struct platform_words {
    const char* load;         // "dlopen with RTLD_NOW"
    const char* loads;        // "loads with RTLD_NOW"
    const char* symbol;       // "dynamic symbol": what a plug-in exports
    const char* symbol_table; // "dynamic symbol table": where they are listed
    const char* store;        // "settings file": where settings are kept
};
extern const platform_words words;

} // namespace validate
