// Loading: the entry points, the other exports, registration with the class library.
#include <algorithm>
#include <new>

#include "classlib_module.h"
#include "host/binary_format.h"
#include "validator/checks.h"
#include "validator/exports.h"
#include "validator/platform_words.h"

namespace validate {

// --- exports -----------------------------------------------------------------

namespace {

// The words of the file's own format, whatever this build loads.
platform_words file_words(const std::string& plugin) {
    host::binary_format format;
    std::string ignored;
    if (!host::read_binary_format_of(plugin, format, ignored)) return words;
    if (format.format == "PE")
        return {words.load, words.loads, "name", "export directory", words.store};
    return {words.load, words.loads, "dynamic symbol", "dynamic symbol table", words.store};
}

// For a file this plghost cannot load: the entry points in its export
// table, read from the file.
result exports_in_file(const check_args& a, const std::string& foreign) {
    std::vector<std::string> names;
    std::string error;
    try {
        if (!read_exported_symbols(a.plugin, names, error))
            return fail(std::string("cannot read the ") + file_words(a.plugin).symbol_table + ": " +
                        error);
    } catch (const std::bad_alloc&) {
        return warn("plghost ran out of memory reading the file's symbol table (plghost's own "
                    "failure, no verdict on the plug-in)");
    }
    return exports_verdict(
        host::entry_point_table, exported_entry_points(host::entry_point_table, names), "",
        " are exported (read from the file, not loaded: " + foreign + ")", " (read from the file)");
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

host::entry_point_lookup exported_entry_points(std::span<const host::entry_point_slot> table,
                                               const std::vector<std::string>& names) {
    return host::look_up_entry_points(table, [&names](const host::entry_point_slot& e) {
        return std::find(names.begin(), names.end(), e.name) != names.end();
    });
}

result exports_verdict(std::span<const host::entry_point_slot> table,
                       const host::entry_point_lookup& lacks, const std::string& lead,
                       const std::string& found, const std::string& missing_note) {
    if (!lacks.missing.empty())
        return fail("missing entry point: " + listed(lacks.missing) + missing_note);
    std::string text = lead + "the " +
                       host::entry_point_count_text(table.size() - lacks.absent.size()) +
                       " entry points" + found;
    if (!lacks.absent.empty())
        text += "; without the optional " + listed(lacks.absent) + " (added after " +
                str(long(PLG_VERSION_MAJOR)) + ".0)";
    return pass(text);
}

result check_exports(const check_args& a) {
    host::binary_format format;
    std::string ignored;
    if (host::read_binary_format_of(a.plugin, format, ignored))
        if (const std::string foreign = host::foreign_plugin(format); !foreign.empty())
            return exports_in_file(a, format.format + ", " + std::to_string(format.bits) +
                                          "-bit, " + format.machine);
    harness h(a);
    h.note().step(words.load);
    const host::load_result r = h.load();
    if (r.missing.empty() && r.status == host::load_status::refused)
        return fail(std::string(words.load) + " failed: the plug-in refused to load");
    if (r.missing.empty() && r.status != host::load_status::loaded)
        return fail(std::string(words.load) + " failed: " + r.error);
    return exports_verdict(host::entry_point_table, {r.missing, r.absent},
                           std::string(words.loads) + "; ", " resolve by name", "");
}

// --- symbols -----------------------------------------------------------------

result check_symbols(const check_args& a) {
    std::vector<std::string> names;
    std::string error;
    const platform_words words = file_words(a.plugin);
    try {
        if (!read_exported_symbols(a.plugin, names, error))
            return warn(std::string("cannot read the ") + words.symbol_table + ": " + error);
    } catch (const std::bad_alloc&) {
        return warn("plghost ran out of memory reading the file's symbol table (plghost's own "
                    "failure, no verdict on the plug-in)");
    }
    std::vector<std::string> others;
    for (const std::string& n : names)
        if (std::none_of(host::entry_point_table.begin(), host::entry_point_table.end(),
                         [&n](const host::entry_point_slot& e) { return n == e.name; }))
            others.push_back(n);
    if (others.empty())
        return pass(std::string("exports no ") + words.symbol + " of its own but the " +
                    host::entry_point_count_text());
    std::string list;
    for (std::size_t i = 0; i < others.size() && i < 5; ++i) list += (i ? ", " : "") + others[i];
    if (others.size() > 5) list += ", ...";
    return warn(str(long(others.size())) + " more exported " + words.symbol +
                (others.size() > 1 ? "s" : "") + " of its own: " + list);
}

// --- registration ------------------------------------------------------------

// Registering with the class library is a habit of extension modules, no rule
// of the host interface: a plug-in that never registers is skipped, even when
// it uses the settings, as the application object is every module's alike.
// One that registers must register one module on each load and end it on
// each unload.
result check_registration(const check_args& a) {
    harness h(a);
    const int before = cl_ext_registered_count();
    for (int round = 1; round <= 2; ++round) {
        const std::string when = round == 1 ? "" : " (second load)";
        h.registrations = h.unregistrations = 0;
        if (auto r = load_or_fail(h)) return *r;
        if (round == 1 && h.registrations == 0 && cl_ext_registered_count() == before)
            return skip("never registers with the class library (no rule of the host "
                        "interface)");
        if (h.registrations == 0) return fail("registered on the first load, not on the second");
        if (h.registrations > 1 || cl_ext_registered_count() != before + 1)
            return fail("registered " + str(cl_ext_registered_count() - before) +
                        " modules by one load" + when);
        void* instance = h.last_instance;
        if (!cl_ext_is_registered(instance))
            return fail("the registered instance is not known to the class library" + when);
        h.unload();
        // The count first: a registration left behind points into the
        // unloaded plug-in, and is not looked at.
        if (cl_ext_registered_count() != before || h.unregistrations != 1)
            return fail("still registered with the class library after the unload" + when);
        if (cl_ext_is_registered(instance))
            return fail("the instance stays registered after the unload" + when);
    }
    return pass("each load registers one module with the class library, each unload ends it");
}

} // namespace validate
