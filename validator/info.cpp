// plghost info: what a plug-in is, from its file and one load, without
// running a sequence of calls: its format, its exports, and what it says of
// itself (plg_valid's result, its display name) and does at load (register
// with the class library).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "arm_device.h"
#include "binary_format.h"
#include "command.h"
#include "escape.h"
#include "harness.h"

const char info_synopsis[] = "plghost info [--json] PLUGIN\n";
const char info_details[] =
    "info     describe PLUGIN without running a sequence: its file, format (ELF or\n"
    "         PE, 32- or 64-bit, machine), the six entry points found or missing,\n"
    "         its other exports, and after one load whether it registered with the\n"
    "         class library, plg_valid's result and its display name (exit status\n"
    "         0 when it loads with the six, 1 when it cannot be loaded, 2 when it is\n"
    "         no shared library). For an ARM plug-in also what it asks of the\n"
    "         core: the instructions an ARMv4 core (the StrongARM) lacks, Thumb\n"
    "         code, the floating-point and other run-time helpers it imports, and\n"
    "         text relocations.\n"
    "  --json               the same as JSON\n";

namespace {

constexpr int exit_ok = 0, exit_cannot_load = 1, exit_usage = 2;

int bad_usage(const std::string& message) {
    std::fprintf(stderr, "plghost info: %s\ntry 'plghost --help'\n", message.c_str());
    return exit_usage;
}

struct plugin_facts {
    binary_format format;
    std::vector<std::string> found, missing, others;
    std::string exports_error; // why the exports could not be read from the file
    std::string load;          // "loaded", "refused" or "cannot load"
    std::string load_error;
    int registrations = 0;
    bool loaded = false;
    std::int32_t valid = 0;
    validate::info_text name;
    arm_device::report device;
    std::string device_error; // why the ARM code could not be read
};

std::string json_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + json_string(names[i]);
    return out + "]";
}

std::string text_list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? " " : "") + printable_bytes(names[i]);
    return out;
}

// For an ARM plug-in: null when it is none.
std::string device_json(const plugin_facts& f) {
    if (!f.device.arm) return "null";
    const arm_device::report& d = f.device;
    std::string lacking = "[";
    for (std::size_t i = 0; i < d.lacking.size(); ++i)
        lacking += std::string(i ? ", " : "") +
                   "{\"instruction\": " + json_string(d.lacking[i].name) +
                   ", \"count\": " + std::to_string(d.lacking[i].count) +
                   ", \"first\": " + std::to_string(d.lacking[i].first) + "}";
    lacking += "]";
    return "{\"armv4_lacks\": " + lacking + ", \"thumb\": " + json_list(d.thumb) +
           ", \"float_helpers\": " + json_list(d.float_helpers) +
           ", \"other_helpers\": " + json_list(d.other_helpers) +
           ", \"text_relocations\": " + (d.text_relocations ? "true" : "false") +
           ", \"armv4\": " + (f.device_error.empty() && d.fit_for_armv4() ? "true" : "false") +
           ", \"error\": " + (f.device_error.empty() ? "null" : json_string(f.device_error)) +
           "}";
}

std::string device_text(const plugin_facts& f) {
    const arm_device::report& d = f.device;
    if (!f.device_error.empty())
        return "ARMv4 lacks    unknown: " + printable_bytes(f.device_error) + "\n";
    std::string lacking;
    for (const arm_device::instruction_use& u : d.lacking) {
        char at[96];
        std::snprintf(at, sizeof at, "%s%s x%llu (first at 0x%llx)", lacking.empty() ? "" : ", ",
                      u.name.c_str(), static_cast<unsigned long long>(u.count),
                      static_cast<unsigned long long>(u.first));
        lacking += at;
    }
    return "ARMv4 lacks    " + (lacking.empty() ? std::string("(none)") : lacking) +
           "\nThumb code     " + text_list(d.thumb) + "\nfloat helpers  " +
           text_list(d.float_helpers) + "\nother helpers  " + text_list(d.other_helpers) +
           "\ntext relocs    " + (d.text_relocations ? "yes" : "no") + "\n";
}

} // namespace

int info_command(int argc, char** argv) {
    using namespace validate;
    bool json = false;
    std::string plugin;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else if (!arg.empty() && arg[0] == '-')
            return bad_usage("unknown option " + printable_bytes(arg));
        else if (plugin.empty())
            plugin = arg;
        else
            return bad_usage("one plug-in at a time");
    }
    if (plugin.empty()) return bad_usage("info needs a plug-in");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugin, ec))
        return bad_usage("no such plug-in file: " + printable_bytes(plugin));

    plugin_facts f;
    std::string error;
    if (!read_binary_format_of(plugin, f.format, error) || !f.format.shared_library) {
        if (error.empty()) error = "a " + f.format.format + " file, but no shared library";
        std::fprintf(stderr, "plghost info: %s: not a plug-in: %s\n",
                     printable_bytes(plugin).c_str(), error.c_str());
        return exit_usage;
    }
    std::vector<std::string> exported;
    if (!read_exported_symbols(plugin, exported, f.exports_error)) exported.clear();
    for (const entry_point_slot& e : entry_point_table)
        (std::find(exported.begin(), exported.end(), e.name) != exported.end() ? f.found
                                                                               : f.missing)
            .push_back(e.name);
    for (const std::string& n : exported)
        if (std::none_of(entry_point_table.begin(), entry_point_table.end(),
                         [&n](const entry_point_slot& e) { return n == e.name; }))
            f.others.push_back(n);

    if (const std::optional<std::string> bytes = read_whole_file(plugin))
        arm_device::read_report(*bytes, f.device, f.device_error);

    {
        // One load, as a host's, with settings of its own in a temporary folder.
        keep_notes(false);
        harness h(std::filesystem::absolute(plugin, ec).string());
        const load_result r = h.load();
        f.registrations = h.registrations;
        f.loaded = r.status == load_status::loaded;
        f.load = f.loaded ? "loaded" : r.status == load_status::refused ? "refused" : "cannot load";
        f.load_error = r.error;
        if (f.exports_error.empty() && !r.missing.empty()) f.missing = r.missing;
        if (f.loaded) {
            f.valid = h.valid();
            f.name = read_info(h.info());
        }
    }

    if (json) {
        std::string out =
            "{\n  \"file\": " + json_string(plugin) + ",\n  \"format\": \"" + f.format.format +
            "\",\n  \"bits\": " + std::to_string(f.format.bits) +
            ",\n  \"machine\": " + json_string(f.format.machine) +
            ",\n  \"entry_points\": " + json_list(f.found) +
            ",\n  \"missing\": " + json_list(f.missing) +
            ",\n  \"other_exports\": " + json_list(f.others) + ",\n  \"exports_error\": " +
            (f.exports_error.empty() ? "null" : json_string(f.exports_error)) +
            ",\n  \"load\": \"" + f.load + "\",\n  \"load_error\": " +
            (f.load_error.empty() ? "null" : json_string(f.load_error)) +
            ",\n  \"registered\": " + (f.registrations > 0 ? "true" : "false") +
            ",\n  \"plg_valid\": " + (f.loaded ? std::to_string(f.valid) : "null") +
            ",\n  \"display_name\": " +
            (f.loaded && f.name.error.empty() ? json_string(f.name.text) : "null") +
            ",\n  \"display_name_error\": " +
            (f.loaded && !f.name.error.empty() ? json_string(f.name.error) : "null") +
            ",\n  \"device\": " + device_json(f) + "\n}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf("file           %s\n", printable_bytes(plugin).c_str());
        std::printf("format         %s, %d-bit, %s\n", f.format.format.c_str(), f.format.bits,
                    f.format.machine.c_str());
        std::printf("entry points   %s\n", text_list(f.found).c_str());
        std::printf("missing        %s\n", text_list(f.missing).c_str());
        if (f.exports_error.empty())
            std::printf("other exports  %s\n", text_list(f.others).c_str());
        else
            std::printf("other exports  unknown: %s\n", printable_bytes(f.exports_error).c_str());
        std::printf("load           %s%s\n", f.load.c_str(),
                    f.load_error.empty() ? "" : (": " + printable_bytes(f.load_error)).c_str());
        std::printf("registered     %s\n",
                    f.registrations == 0 ? "no"
                    : f.registrations == 1
                        ? "yes, one module"
                        : (std::to_string(f.registrations) + " modules").c_str());
        if (f.loaded) {
            std::printf("plg_valid      %d\n", int(f.valid));
            if (f.name.error.empty())
                std::printf("display name   %s\n",
                            quoted_plugin_string(f.name.text.c_str(), f.name.text.size()).c_str());
            else
                std::printf("display name   unreadable: %s\n", f.name.error.c_str());
        }
        if (f.device.arm) std::fputs(device_text(f).c_str(), stdout);
    }
    std::fflush(stdout);
    return f.loaded ? exit_ok : exit_cannot_load;
}
