// The DLLs a PE file imports by name, read from its import directory with
// every offset checked against the file, so that a broken file gives a short
// list and not a fault. The Windows loader says only that "a module" is
// missing; these are the names to look for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bytes/reader.h"

// In the order the file lists them; empty for no PE file or no imports.
std::vector<std::string> pe_imported_dlls(bytes::reader& file);
std::vector<std::string> pe_imported_dlls(std::string_view file);
