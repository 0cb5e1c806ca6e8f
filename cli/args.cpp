#include "cli/args.h"

#include <algorithm>
#include <cstdio>

#include "host/escape.h"

namespace cli {

bool arguments::has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const given& g) { return g.name == name; });
}

// The pointer leads into given_, so it lasts only as long as this object. A switch that was given
// yields an empty string, not null.
const std::string* arguments::value(std::string_view name) const {
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->name == name) return &it->value;
    return nullptr;
}

std::vector<std::string> arguments::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const given& g : given_)
        if (g.name == name) out.push_back(g.value);
    return out;
}

// Null also for a switch that was given, since it has no value in argv.
char* arguments::value_in_argv(std::string_view name) const {
    for (auto it = given_.rbegin(); it != given_.rend(); ++it)
        if (it->name == name) return it->in_argv;
    return nullptr;
}

arguments parse(const command& c, int argc, char** argv) {
    arguments a;
    auto wrong = [&a](std::string message) {
        if (a.error.empty()) a.error = std::move(message);
    };
    bool options_end = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // What follows "--" is an operand, even "--help"; a lone "-" is one too.
        if (options_end || arg.size() < 2 || arg[0] != '-' ||
            (!c.options_among_operands && !a.operands.empty() && arg != "--help" && arg != "-h" &&
             arg != "--")) {
            a.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Nothing else matters then: not even a mistake before it.
            a.help = true;
            a.error.clear();
            return a;
        }
        const auto o = std::find_if(c.options.begin(), c.options.end(),
                                    [&arg](const option& o) { return arg == o.name; });
        if (o == c.options.end()) {
            // Taken for a switch, so that a --help after it is still seen.
            wrong(std::string(c.unknown) + " " + arg);
            continue;
        }
        std::string value;
        char* in_argv = nullptr;
        if (o->value != nullptr) {
            if (i + 1 >= argc) {
                wrong(arg + " needs a value");
                continue;
            }
            // The next argument is the value whatever it looks like: in "--out-dir --help" the
            // --help is a folder name and asks for no help.
            in_argv = argv[++i];
            value = in_argv;
            if (value.empty() && !o->empty_allowed) {
                wrong(arg + " needs a value, not an empty one");
                continue;
            }
        }
        // Dropping the earlier entry leaves one per name: "--out-dir a --out-dir b" keeps b. A
        // repeated option keeps them all, in order.
        if (!o->repeated)
            std::erase_if(a.given_, [&arg](const arguments::given& g) { return g.name == arg; });
        a.given_.push_back({arg, std::move(value), in_argv});
    }
    return a;
}

int fail(const command& c, const std::string& message) {
    std::fprintf(stderr, "%s: %s\ntry 'plghost %s --help'\n", c.says,
                 host::printable_bytes(message).c_str(), c.name);
    return exit_usage;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "plghost: %s\ntry 'plghost --help'\n",
                 host::printable_bytes(message).c_str());
    return exit_usage;
}

} // namespace cli
