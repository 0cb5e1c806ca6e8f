// A check's child started and read (os::run_child), with its report channel
// named on its command line.
#include <string>
#include <vector>

#include "os/child_process.h"
#include "os/os.h"
#include "validator/children.h"
#include "validator/report_channel.h"

namespace validate {

child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds) {
    os::child_spec spec;
    spec.argv = os::emulator_command();
    const bool emulated = !spec.argv.empty();
    // The emulator may be named without its folder.
    spec.search_path = emulated;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.extra_env = extra_env;
    spec.timeout_seconds = timeout_seconds;
    // The channel on the command line, not in the environment, with the
    // token its closing record must carry: a plug-in looking for it in the
    // environment finds nothing.
    const std::string token = new_report_token();
    spec.channel_args = [&token](const std::string& channel) {
        return std::vector<std::string>{report_option, channel + ":" + token};
    };
    // The notes' first 64 KiB, and the last MiB, where the verdict is.
    spec.channel = {64 << 10, 1 << 20};
    child_outcome o;
    static_cast<os::child_result&>(o) = os::run_child(spec);
    o.report = std::move(o.channel);
    o.channel.clear();
    o.token = token;
    if (o.not_executable && !emulated)
        o.error += " (a program for another processor? PLG_EMULATOR must name the emulator that "
                   "runs it)";
    return o;
}

} // namespace validate
