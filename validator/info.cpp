// plghost info: what a plug-in is, from its file and one load, without
// running a sequence of calls: its format, its exports, and what it says of
// itself (plg_valid's result, its display name) and does at load (register
// with the class library).
#include <algorithm>
#include <new>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "validator/arm_device.h"
#include "validator/arm_symbols.h"
#include "validator/device_watch.h"
#include "host/binary_format.h"
#include "host/escape.h"
#include "validator/exports.h"
#include "validator/foreign_target.h"
#include "validator/harness.h"
#include "validator/info_text.h"
#include "validator/settings_stores.h"
#include "bytes/reader.h"
#include "os/os.h"
#include "validator/info.h"
#include "plg.h"
#include "validator/children.h"
#include "validator/report_channel.h"
#include "validator/runner.h"

namespace {

// A plug-in that loads but then crashes, hangs or throws also ends with exit_cannot_load;
// exit_not_plugin is for files turned down before any load.
constexpr int exit_ok = 0, exit_cannot_load = 1, exit_not_plugin = 2;

struct plugin_facts {
    host::binary_format format;
    std::vector<std::string> found, missing, others;
    std::string exports_error; // why the exports could not be read from the file
    std::string load;          // "loaded", "refused" or "cannot load"
    std::string load_error;
    int registrations = 0;
    bool loaded = false;
    bool valid_known = false;
    std::int32_t valid = 0;
    bool name_known = false;
    validate::info_text name;
    // What went wrong in the load or a call: a crash, a hang, an exception.
    std::string fault;
    validate::arm_device::report device;
    std::vector<std::string> floats_linked; // helpers linked in, with their callers
    std::string device_error; // why the ARM code could not be read
    bool parsed = false;      // the child read the file's tables to their end
    std::string load_by;      // another target's plghost, when it made the load
};

// --- the child: one load and two calls, each fact a record as it is known ---

void fact(const std::string& key, const std::string& value) {
    // The parent cuts a record at the first space after the key, so a key must not contain one.
    // The flush after each record keeps the facts already learned when the plug-in crashes in the
    // next call.
    std::FILE* out = validate::report_stream();
    const std::string line = std::string(validate::report_prefix) + "fact " + key + " " +
                             validate::report_escape(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

// Names as facts, one each, while they fit in what the report channel keeps
// whole; then how many were left out.
void list_facts(const std::string& key, const std::vector<std::string>& names,
                std::size_t& budget) {
    std::size_t left_out = 0;
    for (const std::string& n : names) {
        if (n.size() + 64 > budget) {
            ++left_out;
            continue;
        }
        budget -= n.size() + 64;
        fact(key, n);
    }
    if (left_out > 0) fact(key + "_more", std::to_string(left_out));
}

// The file's exports, as entry points and others.
void export_facts(const std::string& plugin, std::size_t& budget) {
    std::vector<std::string> exported;
    std::string error;
    try {
        bytes::reader file(plugin);
        if (!validate::read_exported_symbols(file, exported, error)) exported.clear();
    } catch (const std::bad_alloc&) {
        exported.clear();
        error = "plghost ran out of memory reading the file's symbol table";
    }
    std::vector<std::string> entries, others;
    for (const std::string& n : exported)
        (std::any_of(host::entry_point_table.begin(), host::entry_point_table.end(),
                     [&n](const host::entry_point_slot& e) { return n == e.name; })
             ? entries
             : others)
            .push_back(n);
    list_facts("entry", entries, budget);
    list_facts("other", others, budget);
    fact("exports_error", error);
}

void device_facts(const std::string& plugin, std::size_t& budget) {
    validate::arm_device::report d;
    std::string error;
    std::vector<std::string> linked;
    try {
        bytes::reader file(plugin);
        validate::arm_device::read_report(file, d, error);
        if (d.arm && error.empty())
            linked = validate::arm_device::floats_of(file, d,
                                                     validate::arm_device::function_symbols(file))
                         .linked;
    } catch (const std::bad_alloc&) {
        d = {};
        d.arm = true;
        error = "plghost ran out of memory reading the file's ARM code";
    }
    if (!d.arm) return;
    list_facts("float_linked", linked, budget);
    fact("arm", "");
    for (const validate::arm_device::instruction_use& u : d.lacking)
        fact("lacking", std::to_string(u.count) + " " + std::to_string(u.first) + " " + u.name);
    list_facts("thumb", d.thumb, budget);
    fact("thumb_count", std::to_string(d.thumb_count));
    list_facts("float_helper", d.float_helpers, budget);
    list_facts("other_helper", d.other_helpers, budget);
    if (d.text_relocations) fact("text_relocations", "");
    fact("device_error", error);
}

} // namespace

void validate::info_load_child(const std::string& plugin) {
    using namespace validate;
    std::FILE* report = report_stream();
    std::fprintf(report, "%sbegun\n", report_prefix);
    std::fflush(report);
    prepare_child();
    limit_child_memory();
    // The file's tables first, read here under the child's limits of time
    // and memory, before anything of the plug-in runs: a fact after
    // "parsed" may be the plug-in's own, and is not taken for the file's.
    std::size_t budget = 512 << 10;
    export_facts(plugin, budget);
    device_facts(plugin, budget);
    fact("parsed", "");
    host::binary_format format;
    std::string ignored;
    if (!host::read_binary_format_of(plugin, format, ignored) ||
        !host::foreign_plugin(format).empty()) {
        const std::string end = std::string(report_prefix) + "end " + report_token() + "\n";
        std::fwrite(end.data(), 1, end.size(), report);
        std::fflush(report);
        std::_Exit(0);
    }
    {
        harness h(plugin);
        const host::load_result r = h.load();
        fact("registrations", std::to_string(h.registrations));
        fact("load", r.status == host::load_status::loaded    ? "loaded"
                     : r.status == host::load_status::refused ? "refused"
                                                              : "cannot load");
        fact("load_error", r.error);
        std::string missing;
        for (const std::string& m : r.missing) missing += (missing.empty() ? "" : " ") + m;
        fact("missing", missing);
        if (r.status == host::load_status::loaded) {
            // An exception is a finding; the other call is made all the same.
            try {
                fact("valid", std::to_string(h.valid()));
            } catch (const host::plugin_threw& e) {
                fact("threw", e.what());
            }
            try {
                const info_text name = read_info(h.info());
                fact(name.error.empty() ? "name" : "name_error",
                     name.error.empty() ? name.text : name.error);
            } catch (const host::plugin_threw& e) {
                fact("threw", e.what());
            }
        }
    }
    const std::string end = std::string(report_prefix) + "end " + validate::report_token() + "\n";
    std::fwrite(end.data(), 1, end.size(), report);
    std::fflush(report);
    std::_Exit(0);
}

namespace {

// --- the parent ---------------------------------------------------------------

// A fact of the file's tables, which the child gives before "parsed"; false
// for a key of another kind.
bool take_file_fact(const std::string& key, const std::string& value, plugin_facts& f,
                    std::vector<std::string>& entries) {
    validate::arm_device::report& d = f.device;
    if (key == "entry") {
        entries.push_back(value);
    } else if (key == "other") {
        f.others.push_back(value);
    } else if (key == "other_more" || key == "entry_more") {
        f.others.push_back("... (" + value + " more)");
    } else if (key == "exports_error") {
        f.exports_error = value;
    } else if (key == "arm") {
        d.arm = true;
    } else if (key == "lacking") {
        std::istringstream words(value);
        validate::arm_device::instruction_use u;
        words >> u.count >> u.first;
        std::getline(words >> std::ws, u.name);
        d.lacking.push_back(u);
    } else if (key == "thumb") {
        d.thumb.push_back(value);
    } else if (key == "thumb_count") {
        d.thumb_count = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "float_linked" || key == "float_linked_more") {
        f.floats_linked.push_back(key == "float_linked" ? value : "... (" + value + " more)");
    } else if (key == "float_helper" || key == "other_helper") {
        (key == "float_helper" ? d.float_helpers : d.other_helpers).push_back(value);
    } else if (key.ends_with("_more")) {
        (key == "thumb_more" ? d.thumb : key == "float_helper_more" ? d.float_helpers : d.other_helpers)
            .push_back("... (" + value + " more)");
    } else if (key == "text_relocations") {
        d.text_relocations = true;
    } else if (key == "device_error") {
        f.device_error = value;
    } else if (key == "parsed") {
        f.parsed = true;
    } else {
        return false;
    }
    return true;
}

// A fact of the load and the two calls, which the child gives after "parsed".
void take_load_fact(const std::string& key, const std::string& value, plugin_facts& f,
                    std::vector<std::string>& load_missing) {
    if (key == "registrations") {
        f.registrations = std::atoi(value.c_str());
    } else if (key == "load") {
        // One of the child's three words: the value goes into the JSON
        // and the text as it is, and a plug-in may write records too.
        if (value != "loaded" && value != "refused" && value != "cannot load") return;
        f.load = value;
        f.loaded = value == "loaded";
    } else if (key == "load_error") {
        f.load_error = value;
    } else if (key == "missing") {
        load_missing.clear();
        std::istringstream words(value);
        for (std::string w; words >> w;) load_missing.push_back(w);
    } else if (key == "valid") {
        f.valid_known = true;
        f.valid = std::int32_t(std::atol(value.c_str()));
    } else if (key == "name" || key == "name_error") {
        f.name_known = true;
        (key == "name" ? f.name.text : f.name.error) = value;
    } else if (key == "threw") {
        if (f.fault.empty()) f.fault = value;
    }
}

// The entry points found, in the table's order, and the required ones
// missing (an optional one absent is neither).
void sort_entry_points(const std::vector<std::string>& entries, plugin_facts& f) {
    f.missing =
        host::look_up_entry_points(host::entry_point_table, [&](const host::entry_point_slot& e) {
            const bool found = std::find(entries.begin(), entries.end(), e.name) != entries.end();
            if (found) f.found.push_back(e.name);
            return found;
        }).missing;
}

// The facts the child gave, into f; the fault when it ended otherwise than
// with its end record.
// The child is this plghost, or the words of `target` (another target's
// plghost under its emulator) with their environment.
void run_load(const std::string& plugin, double timeout, plugin_facts& f,
              const validate::target_plghost* target = nullptr) {
    using namespace validate;
    std::vector<std::string> args{"info", "--load-child", plugin};
    std::vector<std::string> environment = child_environment();
    std::string program = os::self_executable();
    if (target != nullptr) {
        program = target->command.front();
        args = {"info", "--load-child", target->path(plugin)};
        args.insert(args.begin(), target->command.begin() + 1, target->command.end());
        environment.insert(environment.end(), target->environment.begin(),
                           target->environment.end());
        // Wine's start (its server, the prefix) takes seconds of its own.
        if (target->wine) timeout += 60;
    }
    const validate::child_outcome o = validate::run_child(program, args, environment, timeout);
    clean_up_after_child();
    const std::string prefix = std::string(report_prefix) + "fact ";
    bool closed = false;
    std::vector<std::string> entries, load_missing;
    const std::string& report = target != nullptr && target->wine ? o.out : o.report;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(report_prefix, 0) != 0) continue;
        closed = !o.token.empty() && line == std::string(report_prefix) + "end " + o.token;
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        const auto space = rest.find(' ');
        const std::string key = rest.substr(0, space);
        const std::string value = space == std::string::npos ? "" : report_unescape(rest.substr(space + 1));
        if (!f.parsed && take_file_fact(key, value, f, entries)) continue;
        if (f.parsed) take_load_fact(key, value, f, load_missing); // the file's facts come first
    }
    if (o.how == validate::child_outcome::end::not_started) {
        f.fault = "cannot start the load: " + o.error;
    } else if (o.how == validate::child_outcome::end::timed_out) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", timeout);
        f.fault = std::string("no answer within ") + limit + " s" + where(report);
    } else if (!closed || o.how != validate::child_outcome::end::exited || o.code != 0) {
        const std::string why = sanitizer_summary(o.err);
        f.fault = (o.how == validate::child_outcome::end::signalled
                       ? validate::signal_name(o.code)
                       : "exit status " + std::to_string(o.code) + " before the end of the load") +
                  where(report) + (why.empty() ? "" : " (" + why + ")");
    }
    if (!f.parsed) {
        // The child ended inside plghost's own reading of the file: no
        // verdict on the plug-in, whose code has not run.
        f.exports_error = f.device_error =
            "plghost did not finish reading the file (" + (f.fault.empty() ? "no reason given" : f.fault) + ")";
        f.device.arm = f.format.format == "ELF" && f.format.machine == "ARM" && f.format.bits == 32;
        f.fault.clear();
        f.load = "not tried";
        f.load_error = "plghost did not finish reading the file";
    }
    if (target == nullptr) sort_entry_points(entries, f);
    if (f.exports_error.empty() && !load_missing.empty()) f.missing = load_missing;
    if (f.load.empty()) f.load = f.fault.empty() ? "cannot load" : "did not finish";
}

std::string json_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + host::json_string(names[i]);
    return out + "]";
}

std::string comma_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + host::printable_bytes(names[i]);
    return out;
}

std::string text_list(const std::vector<std::string>& names) {
    if (names.empty()) return "(none)";
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? " " : "") + host::printable_bytes(names[i]);
    return out;
}

// plg_valid's answer, when it is not the interface's: a host unloads the
// plug-in at once.
std::string valid_warning(const plugin_facts& f) {
    // An empty result means there is nothing to warn about, which includes the case that plg_valid
    // gave no answer; that case is shown as null or "no result" instead.
    if (!f.valid_known || f.valid == PLG_VALID_YES) return "";
    return "plg_valid returns 3 (PLG_VALID_YES); a host unloads a plug-in that returns " +
           std::to_string(f.valid);
}

// For an ARM plug-in: null when it is none.
std::string device_json(const plugin_facts& f) {
    if (!f.device.arm) return "null";
    const validate::arm_device::report& d = f.device;
    std::string lacking = "[";
    for (std::size_t i = 0; i < d.lacking.size(); ++i)
        lacking += std::string(i ? ", " : "") +
                   "{\"instruction\": " + host::json_string(d.lacking[i].name) +
                   ", \"count\": " + std::to_string(d.lacking[i].count) +
                   ", \"first\": " + std::to_string(d.lacking[i].first) + "}";
    lacking += "]";
    return "{\"armv4_lacks\": " + lacking + ", \"thumb\": " + json_list(d.thumb) +
           ", \"float_helpers\": " + json_list(d.float_helpers) +
           ", \"float_helpers_linked\": " + json_list(f.floats_linked) +
           ", \"other_helpers\": " + json_list(d.other_helpers) +
           ", \"text_relocations\": " + (d.text_relocations ? "true" : "false") +
           ", \"armv4\": " + (f.device_error.empty() && d.fit_for_armv4() ? "true" : "false") +
           ", \"error\": " + (f.device_error.empty() ? "null" : host::json_string(f.device_error)) +
           "}";
}

std::string device_text(const plugin_facts& f) {
    const validate::arm_device::report& d = f.device;
    if (!f.device_error.empty())
        return "ARMv4 lacks    unknown: " + host::printable_bytes(f.device_error) + "\n";
    std::string lacking;
    for (const validate::arm_device::instruction_use& u : d.lacking) {
        char at[96];
        std::snprintf(at, sizeof at, "%s%s x%llu (first at 0x%llx)", lacking.empty() ? "" : ", ",
                      u.name.c_str(), static_cast<unsigned long long>(u.count),
                      static_cast<unsigned long long>(u.first));
        lacking += at;
    }
    return "ARMv4 lacks    " + (lacking.empty() ? std::string("(none)") : lacking) +
           "\nThumb code     " + text_list(d.thumb) + "\nfloat helpers  " +
           text_list(d.float_helpers) +
           (f.floats_linked.empty() ? "" : "; linked in: " + comma_list(f.floats_linked)) +
           "\nother helpers  " + text_list(d.other_helpers) +
           "\ntext relocs    " + (d.text_relocations ? "yes" : "no") + "\n";
}

// The facts as text, a line each.
void print_text(const std::string& plugin, const plugin_facts& f) {
    std::printf("file           %s\n", host::printable_bytes(plugin).c_str());
    std::printf("format         %s, %d-bit, %s\n", f.format.format.c_str(), f.format.bits,
                f.format.machine.c_str());
    std::printf("entry points   %s\n", text_list(f.found).c_str());
    std::printf("missing        %s\n", text_list(f.missing).c_str());
    if (f.exports_error.empty())
        std::printf("other exports  %s\n", text_list(f.others).c_str());
    else
        std::printf("other exports  unknown: %s\n", host::printable_bytes(f.exports_error).c_str());
    if (!f.load_by.empty()) std::printf("loaded by      %s\n", f.load_by.c_str());
    std::printf("load           %s%s\n", f.load.c_str(),
                f.load_error.empty() ? "" : (": " + host::printable_bytes(f.load_error)).c_str());
    std::printf("registered     %s\n",
                f.registrations == 0 ? "no"
                : f.registrations == 1
                    ? "yes, one module"
                    : (std::to_string(f.registrations) + " modules").c_str());
    if (f.loaded) {
        const std::string warning = valid_warning(f);
        if (f.valid_known)
            std::printf("plg_valid      %d%s\n", int(f.valid),
                        warning.empty() ? "" : ("  WARN: " + warning).c_str());
        else
            std::printf("plg_valid      no result\n");
        if (!f.name_known)
            std::printf("display name   no result\n");
        else if (f.name.error.empty())
            std::printf(
                "display name   %s\n",
                host::quoted_plugin_string(f.name.text.c_str(), f.name.text.size()).c_str());
        else
            std::printf("display name   unreadable: %s\n",
                        host::printable_bytes(f.name.error).c_str());
    }
    if (!f.fault.empty())
        std::printf("fault          %s\n", host::printable_bytes(f.fault).c_str());
    if (f.device.arm) std::fputs(device_text(f).c_str(), stdout);
}

} // namespace

namespace {

// For an ARM plug-in under qemu with the device watch: the cost check's
// verdict, run in a child as validate runs it; nullopt with why not.
std::optional<validate::result> cost_of(const std::string& plugin, double timeout,
                                        std::string& why_not) {
    if (validate::device_watch::environment(true, why_not).empty()) return std::nullopt;
    for (const validate::check& c : validate::checks())
        if (c.models_cycles) return validate::run_check(c, plugin, 0, timeout, "", "").r;
    why_not = "no cost check";
    return std::nullopt;
}

std::string cost_json(const std::optional<validate::result>& cost) {
    if (!cost) return "null";
    return std::string("{\"verdict\": \"") + validate::verdict_name(cost->v) +
           "\", \"message\": " + host::json_string(cost->message) + "}";
}

} // namespace

int validate::info(const info_options& o) {
    const std::string& plugin = o.plugin;
    const bool json = o.json;
    const double timeout = o.timeout;
    std::error_code ec;
    plugin_facts f;
    std::string error;
    if (!host::read_binary_format_of(plugin, f.format, error) || !f.format.shared_library) {
        if (error.empty())
            error = (f.format.format == "ELF" ? "an " : "a ") + f.format.format + " file, but no shared library";
        std::fprintf(stderr, "plghost info: %s: not a plug-in: %s\n",
                     host::printable_bytes(plugin).c_str(), error.c_str());
        return exit_not_plugin;
    }
    // The file's tables and one load, as a host's, with settings of its own
    // in a temporary folder, in a child with a time limit and a memory
    // limit; a plug-in this plghost cannot load is only read there.
    run_load(std::filesystem::absolute(plugin, ec).string(), timeout, f);
    if (const std::string note = host::foreign_plugin(f.format); !note.empty() && f.parsed) {
        // Which package's plghost loads it (under its emulator, its facts
        // as this plghost's child gives them), or what to install first.
        const target_plghost target = target_for(f.format);
        f.load = "not tried";
        f.load_error = note + (!target.missing.empty() ? "; " + target.missing : std::string());
        if (target.missing.empty() && !target.package.empty()) {
            f.load.clear();
            f.load_error.clear();
            f.load_by = target.runs;
            run_load(std::filesystem::absolute(plugin, ec).string(), timeout, f, &target);
        }
    }

    std::optional<result> cost;
    std::string no_cost;
    // Only for a load that went well: a fault is the report's finding already.
    if (f.loaded && f.fault.empty() && f.device.arm && f.load_by.empty())
        cost = cost_of(std::filesystem::absolute(plugin, ec).string(), timeout, no_cost);

    if (json) {
        std::string out =
            "{\n  \"file\": " + host::json_string(plugin) + ",\n  \"format\": \"" +
            f.format.format + "\",\n  \"bits\": " + std::to_string(f.format.bits) +
            ",\n  \"machine\": " + host::json_string(f.format.machine) +
            ",\n  \"entry_points\": " + json_list(f.found) +
            ",\n  \"missing\": " + json_list(f.missing) +
            ",\n  \"other_exports\": " + json_list(f.others) + ",\n  \"exports_error\": " +
            (f.exports_error.empty() ? "null" : host::json_string(f.exports_error)) +
            ",\n  \"load\": \"" + f.load +
            "\",\n  \"loaded_by\": " + (f.load_by.empty() ? "null" : host::json_string(f.load_by)) +
            ",\n  \"load_error\": " +
            (f.load_error.empty() ? "null" : host::json_string(f.load_error)) +
            ",\n  \"registered\": " + (f.registrations > 0 ? "true" : "false") +
            ",\n  \"plg_valid\": " + (f.valid_known ? std::to_string(f.valid) : "null") +
            ",\n  \"warnings\": " +
            json_list(valid_warning(f).empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{valid_warning(f)}) +
            ",\n  \"display_name\": " +
            (f.name_known && f.name.error.empty() ? host::json_string(f.name.text) : "null") +
            ",\n  \"display_name_error\": " +
            (f.name_known && !f.name.error.empty() ? host::json_string(f.name.error) : "null") +
            ",\n  \"fault\": " + (f.fault.empty() ? "null" : host::json_string(f.fault)) +
            ",\n  \"device\": " + device_json(f) + ",\n  \"cost\": " + cost_json(cost) + "\n}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        print_text(plugin, f);
        if (cost)
            std::printf("cost           %s %s\n", verdict_name(cost->v),
                        host::printable_bytes(cost->message).c_str());
        else if (f.loaded && f.fault.empty() && f.device.arm && f.load_by.empty())
            std::printf("cost           not measured: %s\n", no_cost.c_str());
    }
    std::fflush(stdout);
    return f.loaded && f.fault.empty() ? exit_ok : exit_cannot_load;
}
