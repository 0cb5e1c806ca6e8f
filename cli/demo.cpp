// plghost demo: the built-in canvas painted with the switch off and on, and
// the pictures of both.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "classlib_app.h"
#include "cli/commands.h"
#include "host/escape.h"
#include "host/image_io.h"
#include "host/sample_canvas.h"
#include "host/session.h"
#include "host/settings.h"
#include "os/files.h"
#include "os/os.h"
#include "plg.h"

namespace cli {

namespace {

// The plug-in the demo shows: this tree's own, named so on every platform.
constexpr const char* demo_plugin = "DAZ_UVAZIVAD.plg";

const option demo_options[] = {{"--out-dir", "DIR"}, {"--force"}};

// The files plghost demo writes, and nothing else.
const char* const demo_pictures[] = {"canvas-off.png", "canvas-on.png", "submenu-off-on.png"};

} // namespace

const command demo_line{"demo", "plghost", demo_options, false, "unknown demo argument"};

namespace {

namespace fs = std::filesystem;

// The pictures' folder, made when missing and named absolutely in
// pictures_dir; an exit status when a picture may not be written there.
std::optional<int> prepare_out_dir(const std::string& out_dir, bool force, std::string& pictures_dir) {
    std::error_code ec;
    // What is in DIR is another program's unless asked otherwise: refused
    // before anything is written. A link counts, even one to nothing.
    if (!force)
        for (const char* name : demo_pictures) {
            const fs::path path = fs::path(out_dir) / name;
            if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
                return refuse(path.string() +
                            " exists; plghost demo replaces it only with --force");
        }
    fs::create_directories(out_dir, ec);
    if (ec) return refuse(out_dir + ": " + ec.message());
    pictures_dir = os::absolute_path(out_dir);
    // With --force too, what cannot be replaced (a folder, a FIFO, a
    // device) is refused before the plug-in runs, as run's --out is.
    for (const char* name : demo_pictures)
        if (const std::string why = os::output_refusal((fs::path(pictures_dir) / name).string());
            !why.empty())
            return refuse((fs::path(out_dir) / name).string() + ": " + why);
    return std::nullopt;
}

// Beside plghost in a build tree; in an installed one, where plug-ins are installed.
std::string demo_plugin_path() {
    const fs::path exe_dir = os::executable_dir();
    std::string plugin = (exe_dir / demo_plugin).string();
#ifdef PLGHOST_INSTALLED_PLUGIN_DIR
    std::error_code ec;
    if (!fs::exists(plugin, ec))
        plugin = (exe_dir / PLGHOST_INSTALLED_PLUGIN_DIR / demo_plugin).lexically_normal().string();
#endif
    return os::absolute_path(plugin);
}

// The demo's calls: the canvas painted with the switch off, then after the
// tap that turns it on.
int paint_off_and_on(const std::string& plugin, std::vector<std::uint8_t>& off,
                     std::vector<std::uint8_t>& on) {
    {
        host::plugin_session session(stdout);
        session.set_canvas(host::sample_canvas());
        const int status = load_plugin(session, plugin, plugin);
        if (status != exit_ok) return status;
        session.valid();
        session.init();
        session.info();
        session.paint();
        off = session.canvas();
        session.tap(200, 100);
        session.paint();
        on = session.canvas();
        session.destroy();
        session.unload();
    }
    cl_app_uninstall();
    return exit_ok;
}

int write_pictures(const std::string& out_dir, const std::string& pictures_dir,
                   const std::vector<std::uint8_t>& off, const std::vector<std::uint8_t>& on) {
    const struct {
        const char* name;
        host::rgb_image image;
    } outputs[] = {
        {demo_pictures[0], host::dib_to_rgb(off, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[1], host::dib_to_rgb(on, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[2], host::side_by_side(off, on, 4)},
    };
    for (const auto& o : outputs) {
        const std::string path = (fs::path(out_dir) / o.name).string();
        std::string error;
        if (!host::write_png((fs::path(pictures_dir) / o.name).string(), o.image, error))
            return refuse(path + ": " + error);
        std::printf("wrote %s\n", host::printable_bytes(path).c_str());
    }
    return exit_ok;
}

} // namespace

int demo_command(int argc, char** argv) {
    const arguments a = parse(demo_line, argc, argv);
    if (const auto status = help_or_mistake(demo_line, a)) return *status;
    // It takes no operand.
    if (!a.operands.empty()) return fail(demo_line, std::string(demo_line.unknown) + " " + a.operands[0]);
    const std::string* given_dir = a.value("--out-dir");
    const std::string out_dir = given_dir != nullptr ? *given_dir : "demo-out";
    std::string pictures_dir;
    if (const auto status = prepare_out_dir(out_dir, a.has("--force"), pictures_dir)) return *status;
    // The demo's own settings, new each time so that it begins with the switch
    // off: a key file in a temporary folder, on Windows a registry key of its
    // own beside the host's, both removed after.
    const host::temporary_settings store("demo", std::string(host::default_host_key) + "-demo");
    if (!store.made()) return refuse("cannot make a temporary folder for the demo's settings");
    std::string error;
    if (!host::install_settings(store.file(), store.host_key(), error))
        return refuse("settings: " + error);
    std::vector<std::uint8_t> off, on;
    if (const int status = paint_off_and_on(demo_plugin_path(), off, on); status != exit_ok)
        return status;
    return write_pictures(out_dir, pictures_dir, off, on);
}

} // namespace cli
