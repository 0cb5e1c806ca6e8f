/*
 * Makes a new plug-in project in a folder: it checks the command line and the folder, derives a
 * project name from the folder, fills three templates in memory and writes them out. Nothing on
 * disk changes until the checks have passed and all the texts are ready. From then on a failed
 * step takes back what the run had made before it reports the failure. The one derived name serves
 * as the source file's name and inside the texts.
 */
#include "cli/new_project.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "host/escape.h"
#include "cli/new_project_templates.h"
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

} // namespace

std::string new_project_name(const std::string& dir) {
    fs::path path = fs::path(dir).lexically_normal();
    // A path with a trailing slash, such as "a/b/", has an empty last part, so its parent "a/b"
    // supplies the name.
    if (path.filename().empty()) path = path.parent_path();
    std::string base = path.filename().string();
    if (base == "." || base == "..") {
        std::error_code ec;
        base = fs::absolute(path, ec).lexically_normal().filename().string();
    }
    std::string name;
    bool gap = false;
    // A gap is only noted here and written before the next letter or digit, so none appears at
    // either end: "My-Plug 2!" becomes "my_plug_2". Letters are compared as ASCII, whatever the
    // locale, and the bytes of any other character count as a gap.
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
    if (name[0] >= '0' && name[0] <= '9') name = "plugin_" + name;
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

    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) return refuse(dir.string() + " exists and is not a folder");
        if (!fs::is_empty(dir, ec) || ec)
            return refuse(dir.string() + " exists and is not empty: name a new or an empty folder");
    }

    const std::string name = new_project_name(dir.string());
    const std::string version =
        std::to_string(PLG_VERSION_MAJOR) + "." + std::to_string(PLG_VERSION_MINOR);
    // The two longer values put in the name themselves, because @NAME@ has already been replaced
    // by the time they are inserted.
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

    // What this command makes, and only that, goes again if a step fails:
    // the folders it created (the deepest first) and the files it wrote.
    std::vector<fs::path> created_dirs;
    // Walks up from the folder to the first part that exists, and must do so before
    // create_directories makes them all. With only "a" present, "a/b/c" records "a/b/c" and then
    // "a/b". The root is its own parent, hence the break.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        created_dirs.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::vector<fs::path> written;
    auto undo = [&] {
        for (const auto& f : written) fs::remove(f, ec);
        for (const auto& d : created_dirs) fs::remove(d, ec); // only while empty
    };
    fs::create_directories(dir, ec);
    if (ec) {
        // The reason is copied first because undo reuses ec and would overwrite it.
        const std::string why = ec.message();
        undo();
        return refuse("cannot create " + dir.string() + ": " + why);
    }
    for (const auto& f : files) {
        const fs::path path = dir / f.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Recorded as soon as the file is open, so that undo also removes one that was only partly
        // written.
        if (out) written.push_back(path);
        out << f.text;
        // Closing flushes what is still buffered, so a full disk may show only now; the stream is
        // tested after it for that reason.
        out.close();
        if (!out) {
            undo();
            return refuse("cannot write " + path.string());
        }
    }
    for (const auto& f : written) std::printf("wrote %s\n", printable_bytes(f.string()).c_str());
    const std::string shown = printable_bytes(dir.string()),
                      build = printable_bytes((dir / "build").string());
    std::printf("build and validate: cmake -S %s -B %s && cmake --build %s && ctest --test-dir %s\n",
                shown.c_str(), build.c_str(), build.c_str(), build.c_str());
    return exit_ok;
}
