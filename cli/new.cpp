#include "cli/new_project.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "host/escape.h"
#include "cli/new_project_templates.h"
#include "os/new_files.h"
#include "os/os.h"
#include "plg.h"

namespace fs = std::filesystem;

namespace {

using namespace cli;

const option new_options[] = {{"--with-settings"}};

// The search goes on behind the inserted value, so a value that contains the token is not replaced
// again and the loop ends. The token must not be empty: an empty one would match at each position
// without end.
std::string replace_all(std::string text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Where the SDK's toolchain files lie beside this plghost (share/plg/toolchains
// of its prefix), else where the Debian packages put them.
std::string toolchains_dir() {
    std::error_code ec;
    const fs::path beside = (fs::path(os::executable_dir()) / ".." / "share" / "plg" / "toolchains")
                                .lexically_normal();
    // An error while looking counts as no folder and leads to the fallback. generic_string gives
    // forward slashes, since CMake reads a backslash in a string as an escape.
    if (fs::is_directory(beside, ec)) return beside.generic_string();
    return "/usr/share/plg/toolchains";
}

struct written_file {
    std::string name, text;
};

// The names CMake keeps for targets of its own (policy CMP0037), in the lower
// case a project's name has: a project of one of them would not configure.
bool cmake_reserves(const std::string& name) {
    static const char* const reserved[] = {
        "all", "all_build", "clean", "edit_cache", "help", "install", "list_install_components",
        "package", "package_source", "preinstall", "rebuild_cache", "run_tests", "test", "zero_check"};
    for (const char* r : reserved)
        if (name == r) return true;
    return false;
}

// path as one word of a shell, to paste: as it is when every byte is plain,
// else in single quotes (POSIX shells) or double quotes (Windows', where no
// name holds one); a path with control bytes in $'...' with them as \xHH,
// which bash, zsh and ksh read back.
std::string shell_word(const std::string& path) {
    const bool plain = !path.empty() &&
                       path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) return path;
    if (host::printable_bytes(path) != path) {
        std::string word = "$'";
        for (const char c : path)
            word += c == '\\' || c == '\'' ? std::string("\\") + c
                                           : host::printable_bytes(std::string(1, c));
        return word + "'";
    }
#ifdef _WIN32
    return '"' + path + '"';
#else
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
#endif
}

} // namespace

std::string cli::new_project_name(const std::string& dir) {
    fs::path path = fs::path(dir).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    std::string base = path.filename().string();
    if (base == "." || base == "..") {
        std::error_code ec;
        base = fs::absolute(path, ec).lexically_normal().filename().string();
    }
    std::string name;
    bool gap = false;
    for (const char c : base) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (!lower && !upper && !digit) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += upper ? char(c - 'A' + 'a') : c;
    }
    if (name.empty()) return "plugin";
    if ((name[0] >= '0' && name[0] <= '9') || cmake_reserves(name)) name = "plugin_" + name;
    return name;
}

const cli::command cli::new_line{"new", "plghost", new_options, true, "unknown new argument"};

int cli::new_command(int argc, char** argv) {
    const arguments a = parse(new_line, argc, argv);
    if (const auto status = help_or_mistake(new_line, a)) return *status;
    const bool with_settings = a.has("--with-settings");
    const std::vector<std::string>& dirs = a.operands;
    if (dirs.empty()) return fail(new_line, "new needs a folder");
    if (dirs.size() > 1) return fail(new_line, "new takes one folder");
    if (dirs[0].empty()) return refuse("new needs a folder, not an empty name");
    const fs::path dir = dirs[0];

    const std::string name = new_project_name(dir.string());
    const std::string version =
        std::to_string(PLG_VERSION_MAJOR) + "." + std::to_string(PLG_VERSION_MINOR);
    auto fill = [&](std::string text) {
        text = replace_all(std::move(text), "@NAME@", name);
        text = replace_all(std::move(text), "@SDK_VERSION@", version);
        text = replace_all(std::move(text), "@TOOLCHAINS@", toolchains_dir());
        text = replace_all(std::move(text), "@LINK_SETTINGS@",
                           with_settings ? "# The host's settings and the extension-module registration.\n"
                                           "target_link_libraries(" + name + " PRIVATE plg::classlib)\n"
                                         : "");
        text = replace_all(std::move(text), "@SETTINGS_NOTE@",
                           with_settings ? " It keeps the switch in the host's settings (section\n"
                                           "`plugin_" + name + "`, entry `enable`) and registers with the class\n"
                                           "library while it is loaded."
                                         : "");
        return text;
    };
    const written_file files[] = {
        {"CMakeLists.txt", fill(new_project_template("CMakeLists.txt"))},
        {name + ".c", fill(new_project_template(with_settings ? "plugin_settings.c" : "plugin.c"))},
        {"README.md", fill(new_project_template("README.md"))},
    };

    // What this command makes, and only that, goes again if a step fails.
    os::new_files made;
    if (std::string why = made.make_folder(dir.string()); !why.empty()) {
        made.undo();
        return refuse(why);
    }
    for (const auto& f : files)
        if (std::string why = made.write_file(f.name, f.text); !why.empty()) {
            made.undo();
            return refuse(why);
        }
    for (const auto& f : files)
        std::printf("wrote %s\n", host::printable_bytes((dir / f.name).string()).c_str());
    const std::string shown = shell_word(dir.string()),
                      build = shell_word((dir / "build").string());
    std::printf(
        "build and validate: cmake -S %s -B %s && cmake --build %s && ctest --test-dir %s\n",
        shown.c_str(), build.c_str(), build.c_str(), build.c_str());
    return exit_ok;
}
