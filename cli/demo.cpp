// plghost demo: the built-in canvas painted with the switch off and on, and
// the pictures of both.
#include <filesystem>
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
#include "os/termination.h"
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

int demo_command(int argc, char** argv) {
    const arguments a = parse(demo_line, argc, argv);
    if (const auto status = help_or_mistake(demo_line, a)) return *status;
    // It takes no operand.
    if (!a.operands.empty()) return fail(demo_line, std::string(demo_line.unknown) + " " + a.operands[0]);
    const std::string* given_dir = a.value("--out-dir");
    const std::string out_dir = given_dir != nullptr ? *given_dir : "demo-out";
    const bool force = a.has("--force");
    namespace fs = std::filesystem;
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
    const std::string pictures_dir = os::absolute_path(out_dir);
    // With --force too, what cannot be replaced (a folder, a FIFO, a
    // device) is refused before the plug-in runs, as run's --out is.
    for (const char* name : demo_pictures)
        if (const std::string why = os::output_refusal((fs::path(pictures_dir) / name).string());
            !why.empty())
            return refuse((fs::path(out_dir) / name).string() + ": " + why);
    // The demo's own settings, new each time so that it begins with the switch
    // off, in a temporary folder it removes after: a key file there, on
    // Windows a registry key of its own beside the host's.
    const std::string temp = os::make_temp_dir("demo");
    if (temp.empty()) return refuse("cannot make a temporary folder for the demo's settings");
    struct remove_after {
        std::string dir;
        ~remove_after() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            os::forget_folder(dir);
        }
    } remove_temp{temp};
    // Removed by the catch of a signal, should one end the demo.
    os::watch_folder(temp);
    const std::string settings_file =
        os::absolute_path((fs::path(temp) / host::settings_file_name).string());
    const std::string demo_host_key = std::string(host::default_host_key) + "-demo";
    host::remove_settings(settings_file, demo_host_key);
    std::string error;
    if (!host::install_settings(settings_file, demo_host_key, error))
        return refuse("settings: " + error);

    // Beside plghost in a build tree; in an installed one, where plug-ins are installed.
    const fs::path exe_dir = os::executable_dir();
    std::string plugin = (exe_dir / demo_plugin).string();
#ifdef PLGHOST_INSTALLED_PLUGIN_DIR
    if (!fs::exists(plugin, ec))
        plugin = (exe_dir / PLGHOST_INSTALLED_PLUGIN_DIR / demo_plugin).lexically_normal().string();
#endif
    std::vector<std::uint8_t> off, on;
    {
        plugin_session session(stdout);
        session.set_canvas(sample_canvas());
        plugin = os::absolute_path(plugin);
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

    const struct {
        const char* name;
        rgb_image image;
    } outputs[] = {
        {demo_pictures[0], dib_to_rgb(off, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[1], dib_to_rgb(on, PLG_CANVAS_WIDTH, PLG_CANVAS_HEIGHT)},
        {demo_pictures[2], side_by_side(off, on, 4)},
    };
    for (const auto& o : outputs) {
        const std::string path = (fs::path(out_dir) / o.name).string();
        if (!write_png((fs::path(pictures_dir) / o.name).string(), o.image, error))
            return refuse(path + ": " + error);
        std::printf("wrote %s\n", printable_bytes(path).c_str());
    }
    return exit_ok;
}


} // namespace cli
