// What plghost's usage texts are read into, and the files made from them at
// build time: the manual pages and the bash completion. Both come from the
// very text --help prints, so that an option added there is in them too.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace cli {

// One command's usage as --help prints it: the synopsis lines
// ("plghost run [--canvas FILE] ... PLUGIN CALL...", then notes such as
// "    CALL is one of: valid  init ..."), and the details: what it does, the
// name in a column of nine, then one line or more per option,
// "  --name VALUE         what it does", VALUE in capitals and optional,
// several options on one line separated by ", ".
struct command_usage {
    const char* name;
    const char* synopsis;
    const char* details;
};

struct usage_option {
    std::string name;  // "--canvas"
    std::string value; // "FILE", or empty for a switch
    std::string text;  // what it does, its lines joined
};

struct parsed_usage {
    std::string name;
    std::vector<std::string> synopsis; // the synopsis lines, as printed
    std::string description;           // what it does, its lines joined
    std::vector<usage_option> options;
    // The positional arguments after the options ("PLUGIN", "CALL..."), and
    // the words a note lists for one of them ("CALL is one of: a b c").
    std::vector<std::string> operands;
    std::string listed_operand;
    std::vector<std::string> listed_words;
};

parsed_usage parse_usage(const command_usage& usage);

// The manual page PAGE ("plghost", or "plghost-" and a command's name) in
// roff, or empty for a page that is none. exit_text is the exit status
// section; doc_dir the installed documentation's folder.
std::string man_page(std::span<const command_usage> usages, const std::string& page,
                     const std::string& version, const std::string& exit_text,
                     const std::string& doc_dir);

// The names of every page man_page makes, "plghost" first.
std::vector<std::string> man_page_names(std::span<const command_usage> usages);

// A bash completion script for plghost: its commands, each command's options,
// file names for the options and operands that take a file or folder, and
// the listed words of an operand (run's calls).
std::string bash_completion(std::span<const command_usage> usages);

} // namespace cli
