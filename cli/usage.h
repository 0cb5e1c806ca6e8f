// Each command's usage, written once: plghost --help prints them all,
// "plghost COMMAND --help" its own, and the manual pages and the completion
// are made from them (cli/help_files.h).
#pragma once

#include <span>

#include "cli/help_files.h"

namespace cli {

// Each row of command_entries() as its usage, in the same order.
std::span<const command_usage> usages();

// The exit statuses, under every command's usage.
extern const char exit_details[];

// The usage of the command only, or of every command for null, on stdout.
void print_help(const char* only = nullptr);

} // namespace cli
