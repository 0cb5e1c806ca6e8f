// plghost's one command-line parser: each command's options in a table, the
// same rules for all of them, and the one way a bad command line is said.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr int exit_ok = 0;
// A bad command line, for every command.
inline constexpr int exit_usage = 2;

struct option {
    const char* name;              // "--canvas"
    const char* value = nullptr;   // what it takes, as --help names it ("FILE"); null for a switch
    bool empty_allowed = false;    // an empty value means something (otherwise it is refused)
    bool repeated = false;         // each one given adds its value; otherwise the last counts
    bool hidden = false;           // plghost's own, for the processes it starts: not in --help
};

struct command {
    const char* name;  // "run"
    // Where its error lines begin: "plghost" or "plghost validate".
    const char* says;
    std::span<const option> options;
    // Options may follow an operand; otherwise the first operand ends them,
    // as "--" does.
    bool options_among_operands = false;
    // How an argument that is no option of the command is named in the error.
    const char* unknown = "unknown option";
};

// A command line parsed: the options given and the operands, or the first
// thing wrong with it. --help (or -h) anywhere before "--" wins over
// anything wrong.
class arguments {
  public:
    bool help = false;
    std::string error;
    std::vector<std::string> operands;

    bool has(std::string_view name) const;
    // The value given (the last one, unless the option is repeated), or null.
    const std::string* value(std::string_view name) const;
    // Every value given, in order.
    std::vector<std::string> values(std::string_view name) const;
    // The value as it lies in argv, for what must change it there (a secret
    // blanked once read), or null.
    char* value_in_argv(std::string_view name) const;

  private:
    friend arguments parse(const command& c, int argc, char** argv);
    struct given {
        std::string name, value;
        char* in_argv;
    };
    std::vector<given> given_;
};

// argv holds the arguments after the command's name.
arguments parse(const command& c, int argc, char** argv);

// A bad command line: "SAYS: MESSAGE" (escaped, so one line whatever its
// bytes), then "try 'plghost NAME --help'"; returns exit_usage.
int fail(const command& c, const std::string& message);
// The same for plghost's own command line: "try 'plghost --help'".
int fail(const std::string& message);

} // namespace cli
