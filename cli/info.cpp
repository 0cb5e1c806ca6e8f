// plghost info's command line; what it finds out is the validator's
// (validator/info.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands.h"
#include "host/escape.h"
#include "os/os.h"
#include "validator/info.h"
#include "validator/children.h"
#include "validator/report_channel.h"

namespace cli {

namespace {

const option info_options[] = {
    {"--json"},
    {"--timeout", "S"},
    // When plghost runs itself for the load: the plug-in, and the channel of
    // its report.
    {"--load-child", "PLUGIN", false, false, true},
    {validate::report_option, "CHANNEL", false, false, true},
};

} // namespace

const command info_line{"info", "plghost info", info_options, true};

int info_command(int argc, char** argv) {
    const arguments a = parse(info_line, argc, argv);
    if (const auto status = help_or_mistake(info_line, a)) return *status;
    validate::info_options o;
    o.json = a.has("--json");
    if (const std::string* v = a.value("--timeout")) {
        char* end = nullptr;
        o.timeout = std::strtod(v->c_str(), &end);
        if (*end != 0 || !(o.timeout > 0 && o.timeout <= 3600))
            return fail(info_line, "--timeout takes seconds, up to 3600");
    }
    if (char* v = a.value_in_argv(validate::report_option)) validate::adopt_report_channel(v);
    if (const std::string* v = a.value("--load-child")) validate::info_load_child(*v);
    if (a.operands.empty()) return fail(info_line, "info needs a plug-in");
    if (a.operands.size() > 1) return fail(info_line, "one plug-in at a time");
    o.plugin = a.operands[0];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(o.plugin, ec))
        return fail(info_line, "no such plug-in file: " + o.plugin);
    if (const std::string stray = os::ignored_emulator(); !stray.empty())
        std::fprintf(stderr,
                     "plghost info: PLG_EMULATOR (%s) ignored: this plghost runs natively\n",
                     host::printable_bytes(stray).c_str());
    return validate::info(o);
}

} // namespace cli
