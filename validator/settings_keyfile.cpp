// The validator's settings stores on POSIX: settings files, and the hostile
// ones among them.
#include <filesystem>
#include <fstream>

#include "host/settings.h"
#include "validator/harness.h"
#include "validator/hostile_stores.h"
#include "validator/rng.h"
#include "validator/settings_stores.h"
#include "validator/whole_file.h"

namespace validate {

// Each child's settings file is in a folder of its own, which the next never sees.
void clean_up_after_child() {}

std::string new_settings_store(const std::string& temp_dir) {
    return temp_dir + "/" + host::settings_file_name;
}

cl_app* install_settings_store(const std::string& file) {
    return cl_app_install_keyfile(file.c_str());
}

std::optional<std::string> settings_store_contents(const std::string& file) {
    return read_whole_file(file);
}

// The file is in the harness's temporary folder, which goes with the harness.
void remove_settings_store(const std::string&) {}

const char hostile_stores_summary[] =
    "a missing, empty, truncated, random (1 MiB), read-only or non-numeric "
    "settings file; unparseable ones keep their bytes";

namespace {

std::string ascii(const std::u16string& s) {
    std::string out;
    for (const char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

} // namespace

std::vector<hostile_store> hostile_stores(std::uint64_t seed, const std::u16string& section,
                                          const std::u16string& entry) {
    std::string random_bytes(1u << 20, '\0');
    rng r(seed);
    for (char& c : random_bytes) c = char(r.next());
    const std::string group = "[" + ascii(section) + "]\n";
    const struct {
        const char* name;
        bool create;
        std::string content;
        bool read_only;
        bool keep; // the store cannot parse or write it: its bytes must stay
    } files[] = {
        {"missing", false, "", false, false},
        {"empty", true, "", false, false},
        {"truncated", true, group + ascii(entry).substr(0, 3), false, true},
        {"random", true, random_bytes, false, true},
        {"read-only", true, group + ascii(entry) + "=1\n", true, true},
        {"not-a-number", true, group + ascii(entry) + "=yes\n", false, false},
    };
    namespace fs = std::filesystem;
    std::vector<hostile_store> out;
    for (const auto& f : files) {
        const std::string file_name = std::string(f.name) + ".ini";
        auto path = [file_name](harness& h) { return h.temp_dir() + "/" + file_name; };
        hostile_store s;
        s.name = f.name;
        s.keep = f.keep;
        s.install = [=](harness& h) -> std::string {
            if (f.create) {
                std::ofstream(path(h), std::ios::binary) << f.content;
                if (f.read_only)
                    fs::permissions(path(h), fs::perms::owner_read | fs::perms::group_read |
                                                 fs::perms::others_read);
            }
            h.install_settings(path(h));
            return {};
        };
        // A settings file the store cannot parse or write is never rewritten, so
        // its bytes stay whether or not the plug-in has stored anything.
        s.changed = [=](harness& h, bool) -> std::string {
            if (read_whole_file(path(h)).value_or(std::string()) != f.content)
                return std::string("the ") + f.name + " settings file was changed";
            if (f.read_only &&
                (fs::status(path(h)).permissions() & fs::perms::owner_write) != fs::perms::none)
                return "the read-only settings file was made writable";
            return {};
        };
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace validate
