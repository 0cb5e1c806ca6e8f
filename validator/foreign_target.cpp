#include "validator/foreign_target.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "os/os.h"

namespace validate {

#if defined(_WIN32)
// The emulators are Linux's: on Windows the note of what runs it is all.
target_plghost target_for(const host::binary_format&) {
    return {};
}
#else
namespace {

bool is_program(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The program's path, from its name on PATH; "" when it is on none.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', at), rest.size());
        const std::string folder = rest.substr(at, end - at);
        if (!folder.empty() && is_program(std::filesystem::path(folder) / name))
            return (std::filesystem::path(folder) / name).string();
        at = end + 1;
    }
    return "";
}

// The ARM run-time plg-toolchain fetches, which qemu-arm loads the target's
// plghost with.
std::string arm_sysroot() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = cache != nullptr && *cache == '/' ? std::filesystem::path(cache)
                                       : home != nullptr ? std::filesystem::path(home) / ".cache"
                                                         : std::filesystem::path();
    return base.empty() ? "" : (base / "plg" / "arm-toolchain" / "sysroot").string();
}

void find_wine(target_plghost& t, bool wide) {
    std::string wine = wide && is_program("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : on_path("wine");
    if (wine.empty()) {
        t.missing = "no Wine to run " + t.package + "'s plghost.exe: install Debian's wine";
        return;
    }
    // Without address-space randomization, as the SDK's toolchain files
    // run Wine (docs/windows.md).
    if (const std::string setarch = on_path("setarch"); !setarch.empty())
        t.command = {setarch, "-R"};
    t.command.push_back(wine);
    t.wine = true;
}

void find_qemu(target_plghost& t) {
    const std::string qemu = on_path("qemu-arm");
    const std::string sysroot = arm_sysroot();
    std::error_code ec;
    if (qemu.empty()) {
        t.missing = "no qemu-arm to run " + t.package + "'s plghost: install Debian's qemu-user";
    } else if (sysroot.empty() || !std::filesystem::is_directory(sysroot, ec)) {
        t.missing = "no ARM run-time for " + t.package + "'s plghost: run plg-toolchain armel";
    } else {
        t.command = {qemu, "-cpu", "arm926", "-L", sysroot};
        // The ARM plghost starts its checks through the same command.
        t.environment = {"PLG_EMULATOR=" + qemu + " -cpu arm926 -L " + sysroot};
    }
}

} // namespace

target_plghost target_for(const host::binary_format& f) {
    target_plghost t;
    std::string target, program;
    if (f.format == "PE" && f.machine == "x86-64") {
        target = "win64";
        program = "plghost.exe";
        t.runs = " under Wine";
    } else if (f.format == "PE" && f.machine == "x86") {
        target = "win32";
        program = "plghost.exe";
        t.runs = " under Wine";
    } else if (f.format == "ELF" && f.machine == "ARM" && f.bits == 32) {
        target = "armel";
        program = "plghost";
        t.runs = " under qemu-arm";
    } else {
        return t;
    }
    t.package = "plg-sdk-" + target;
    t.runs = t.package + "'s " + program + t.runs;
    const std::filesystem::path prefix = std::filesystem::path(os::executable_dir()).parent_path();
    const std::filesystem::path plghost = prefix / "lib" / "plg" / "targets" / target / "bin" / program;
    if (!is_program(plghost)) {
        t.missing = "install " + t.package + " to run the checks that load it (" + t.runs + ")";
        return t;
    }
    if (target == "armel")
        find_qemu(t);
    else
        find_wine(t, target == "win64");
    if (t.missing.empty()) t.command.push_back(plghost.string());
    return t;
}
#endif

} // namespace validate

#include <sstream>

#include "validator/children.h"
#include "validator/settings_stores.h"

namespace validate {

namespace {

// "PASS     exports           message": one verdict line of a validate report.
bool verdict_line(const std::string& line, std::string& verdict, std::string& name,
                  std::string& message) {
    std::istringstream words(line);
    if (!(words >> verdict >> name)) return false;
    for (const char* known : {"PASS", "SKIP", "WARN", "FAIL", "CRASH", "TIMEOUT"})
        if (verdict == known) {
            std::getline(words >> std::ws, message);
            return true;
        }
    return false;
}

} // namespace

target_run run_in_target(const target_plghost& t, const std::vector<const check*>& selected,
                         const std::string& plugin, std::uint64_t seed, double timeout,
                         const std::string& device) {
    target_run run;
    std::string only;
    for (const check* c : selected) only += (only.empty() ? "" : ",") + std::string(c->name);
    std::vector<std::string> args(t.command.begin() + 1, t.command.end());
    args.insert(args.end(), {"validate", "--only", only, "--seed", std::to_string(seed),
                             "--timeout", std::to_string(timeout)});
    if (!device.empty()) args.insert(args.end(), {"--device", device});
    args.push_back(t.path(plugin));
    // Each check in a child of its own there, one after the other.
    const double limit = timeout * double(selected.size() + 1) + 60;
    const child_outcome o = run_child(t.command.front(), args, t.environment, limit);
    clean_up_after_child();
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) {
        std::string verdict, name, message;
        if (!verdict_line(line, verdict, name, message)) continue;
        for (const check* c : selected)
            if (name == c->name &&
                std::none_of(run.results.begin(), run.results.end(),
                             [c](const outcome& r) { return r.c == c; }))
                run.results.push_back({c, {verdict_from_name(verdict), message}, 0.0, {}});
    }
    if (o.how == child_outcome::end::not_started)
        run.error = "cannot start " + t.runs + ": " + o.error;
    else if (o.how == child_outcome::end::timed_out)
        run.error = t.runs + " gave no report within " + std::to_string(int(limit)) + " s";
    else if (run.results.size() < selected.size())
        run.error = t.runs + " ended (" +
                    (o.how == child_outcome::end::signalled ? signal_name(o.code)
                                                            : "exit status " + std::to_string(o.code)) +
                    ") without a verdict for every check";
    return run;
}

} // namespace validate
