// The device watch in plghost validate. The parent names the watch in
// QEMU_PLUGIN, which qemu-arm reads at its start, and tells the child in
// PLG_DEVICE_WATCH; the watch writes its lines to a file in the child's
// temporary folder as they happen, which the child reads at the end of its
// check, naming each address by the plug-in's symbols.
#include "validator/device_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "os/os.h"
#include "validator/arm_symbols.h"
#include "validator/qemu/marks.h"
#include "bytes/reader.h"

#if defined(__linux__)
#include <limits.h>
#include <link.h>
#include <unistd.h>
#endif

namespace validate::device_watch {

namespace {

constexpr const char* variable = "PLG_DEVICE_WATCH";
constexpr const char* file_name = "plg-device-watch";

std::string watch_file() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp ? tmp : "/tmp") + "/" + file_name;
}

// The plug-in as the child saw it loaded.
struct loaded_plugin {
    std::string path, real;
    std::vector<std::uintptr_t> bases; // each load's
    arm_device::code_extent code;
    std::vector<arm_device::function_symbol> functions;
};
std::optional<loaded_plugin> plugin;
std::vector<std::pair<std::uintptr_t, std::size_t>> canvases; // latest last

std::string real_path(const std::string& path) {
#if defined(__linux__)
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
#endif
    return path;
}

// "plg_paint+0x34", or "0x1234 in the plug-in" when no symbol holds it;
// "" for an address outside the plug-in's code.
std::string name_of(std::uint64_t address) {
    if (!plugin) return {};
    for (const std::uintptr_t base : plugin->bases) {
        if (address < base) continue;
        const std::uint64_t linked = address - base;
        if (linked < plugin->code.first || linked >= plugin->code.end) continue;
        const std::string name = arm_device::function_at(plugin->functions, linked);
        if (!name.empty()) {
            const auto plus = name.rfind('+');
            return arm_device::readable_name(name.substr(0, plus)) + name.substr(plus);
        }
        char text[48];
        std::snprintf(text, sizeof text, "0x%llx in the plug-in",
                      static_cast<unsigned long long>(linked));
        return text;
    }
    return {};
}

std::string where_in_memory(std::uint64_t address) {
    for (auto c = canvases.rbegin(); c != canvases.rend(); ++c)
        if (address >= c->first && address - c->first < c->second)
            return "at canvas byte " + std::to_string(address - c->first);
    char text[32];
    std::snprintf(text, sizeof text, "at 0x%llx", static_cast<unsigned long long>(address));
    return text;
}

std::vector<std::string> watch_lines() {
    std::vector<std::string> lines;
    std::ifstream in(watch_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace

std::vector<std::string> environment(bool with_model, std::string& why_not) {
#if !defined(__linux__)
    (void)with_model;
    why_not = "not run under qemu";
    return {};
#else
    const std::vector<std::string> emulator = os::emulator_command();
    const std::string first = emulator.empty() ? "" : emulator.front();
    const std::string base = first.substr(first.find_last_of('/') + 1);
    if (base.rfind("qemu-", 0) != 0) {
        why_not = "not run under qemu";
        return {};
    }
    // The watch beside a build tree's plghost, or, for a target's tree in an
    // installed SDK, where the build machine's package puts it (it is built
    // for this machine, not for the target).
    const std::string self = os::self_executable();
    const std::string bin = self.substr(0, self.find_last_of('/') + 1);
    const std::string built = bin + "../lib/plghost/device-watch.so";
    std::string watch = built;
#ifdef PLGHOST_INSTALLED_WATCH
    if (::access(watch.c_str(), R_OK) != 0) watch = bin + PLGHOST_INSTALLED_WATCH;
#endif
    if (::access(watch.c_str(), R_OK) != 0) {
        why_not = "no device watch at " + built;
#ifdef PLGHOST_INSTALLED_WATCH
        why_not += " or " + watch;
#endif
        return {};
    }
    // qemu reads QEMU_PLUGIN at its start; the watch makes its file in the
    // child's own temporary folder ($TMPDIR, as the child's qemu sees it).
    return {"QEMU_PLUGIN=" + watch + ",out=$TMPDIR/" + file_name +
                (with_model ? ",model=sa1110" : ""),
            std::string(variable) + "=" + (with_model ? "model" : "align")};
#endif
}

bool active() {
    return std::getenv(variable) != nullptr;
}

bool modelled() {
    const char* v = std::getenv(variable);
    return v && std::strcmp(v, "model") == 0;
}

void note_loaded(const std::string& path) {
    if (!active()) return;
    if (!plugin || plugin->path != path) {
        loaded_plugin p;
        p.path = path;
        p.real = real_path(path);
        if (bytes::reader file(path); file.ok()) {
            p.code = arm_device::code_of(file);
            p.functions = arm_device::function_symbols(file);
        }
        plugin = std::move(p);
    }
#if defined(__linux__)
    // Only when something was loaded since the last look: a call costs
    // nothing then, and the cost check counts what lies between its marks.
    static unsigned long long seen_loads = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_adds == seen_loads) return 1;
            seen_loads = info->dlpi_adds;
            return 0;
        },
        nullptr);
    static unsigned long long resolved = 0;
    if (resolved == seen_loads) return;
    resolved = seen_loads;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (!info->dlpi_name || !*info->dlpi_name || real_path(info->dlpi_name) != plugin->real)
                return 0;
            if (std::find(plugin->bases.begin(), plugin->bases.end(), info->dlpi_addr) ==
                plugin->bases.end())
                plugin->bases.push_back(info->dlpi_addr);
            return 1;
        },
        nullptr);
#endif
}

void note_canvas(const void* pixels, std::size_t bytes) {
    if (!active() || !pixels) return;
    const auto at = reinterpret_cast<std::uintptr_t>(pixels);
    if (!canvases.empty() && canvases.back().first == at && canvases.back().second == bytes) return;
    canvases.emplace_back(at, bytes);
}

std::string misaligned_finding() {
    if (!active()) return {};
    std::string first;
    std::vector<std::string> places;
    std::size_t count = 0;
    for (const std::string& line : watch_lines()) {
        // misaligned <bytes> load|store pc <address> addr <address>
        std::istringstream in(line);
        std::string word, kind, pc_word, addr_word;
        unsigned long long bytes = 0, pc = 0, addr = 0;
        if (!(in >> word >> bytes >> kind >> pc_word >> std::hex >> pc >> addr_word >> addr) ||
            word != "misaligned")
            continue;
        const std::string name = name_of(pc);
        if (name.empty()) continue; // not the plug-in's own code
        ++count;
        if (std::find(places.begin(), places.end(), name) == places.end()) places.push_back(name);
        if (first.empty())
            first = "misaligned " + std::to_string(bytes * 8) + "-bit " + kind + " in " + name +
                    " (" + where_in_memory(addr) + ")";
    }
    if (first.empty()) return {};
    if (count > 1)
        first += "; " + std::to_string(count) +
                 (count >= std::size_t(device_marks::most_misaligned_lines) ? " or more" : "") +
                 " misaligned accesses seen at " +
                 std::to_string(places.size()) + (places.size() == 1 ? " place" : " places");
    return first + "; the device's core faults on a misaligned access";
}

std::vector<region> regions() {
    std::vector<region> out;
    std::map<std::string, std::uint64_t> by_function;
    auto close = [&] {
        if (out.empty()) return;
        auto& f = out.back().functions;
        f.assign(by_function.begin(), by_function.end());
        std::sort(f.begin(), f.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        by_function.clear();
    };
    for (const std::string& line : watch_lines()) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "region") {
            close();
            region r;
            std::string number, key, value;
            in >> number;
            while (in >> key >> value) r.figures[key] = std::strtoull(value.c_str(), nullptr, 0);
            out.push_back(std::move(r));
        } else if (word == "tb" && !out.empty()) {
            // tb <n> <start> insns <i> cycles <c>
            std::string number, start, insns_word, insns, cycles_word, cycles;
            if (!(in >> number >> start >> insns_word >> insns >> cycles_word >> cycles)) continue;
            std::string name = name_of(std::strtoull(start.c_str(), nullptr, 0));
            name = name.empty() ? "(outside the plug-in)" : name.substr(0, name.rfind('+'));
            by_function[name] += std::strtoull(cycles.c_str(), nullptr, 0);
        }
    }
    close();
    return out;
}

} // namespace validate::device_watch
