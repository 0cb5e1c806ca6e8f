// plghost view's command line; the view itself is view/'s.
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/settings.h"
#include "view/view.h"

namespace cli {

namespace {

const option view_options[] = {
    {"--canvas", "FILE"},
    {"--settings", "FILE"},
    {"--scale", "N"},
    {"--submenu-origin", "X,Y"},
    {"--no-reload"},
};

// Accepts text only when strtol consumes all of it and the value lies in low..high. Empty text is
// refused first, since strtol would return 0 with end on the terminator and pass for a number.
// errno is cleared because strtol sets it on overflow but never resets it. Leading blanks and a
// plus sign pass, as strtol skips them.
std::optional<long> parse_long(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

} // namespace

const command view_line{"view", "plghost view", view_options};

int view_command(int argc, char** argv) {
    const arguments a = parse(view_line, argc, argv);
    // Help comes before the availability check, so it is answered in a build without the view too;
    // other mistakes are reported only after that check.
    if (a.help) return *help_or_mistake(view_line, a);
    // Nothing else to say in a build without the view.
    if (!view::available()) return view::run({});
    if (const auto status = help_or_mistake(view_line, a)) return *status;
    view::options o;
    // The default goes in first so that --settings can replace it.
    o.settings_file = host::default_settings_path();
    if (const std::string* v = a.value("--canvas")) o.canvas_file = *v;
    if (const std::string* v = a.value("--settings")) o.settings_file = *v;
    if (const std::string* v = a.value("--scale")) {
        const auto n = parse_long(*v, 1, view::max_scale);
        if (!n)
            return fail(view_line, "--scale takes a whole number from 1 to " +
                                       std::to_string(view::max_scale));
        o.scale = int(*n);
    }
    if (const std::string* v = a.value("--submenu-origin")) {
        const auto comma = v->find(',');
        // Without a comma, substr takes the whole text, so x may parse, but y stays empty and the
        // value is refused. "12,-5" gives 12 and -5; "1,2,3" fails because y's text "2,3" does not
        // end after the number.
        const auto x = parse_long(v->substr(0, comma), -view::max_origin, view::max_origin);
        const auto y = comma == std::string::npos
                           ? std::nullopt
                           : parse_long(v->substr(comma + 1), -view::max_origin, view::max_origin);
        if (!x || !y)
            return fail(view_line, "--submenu-origin takes X,Y, two integers of at most " +
                                       std::to_string(view::max_origin) + " either way");
        o.origin_x = int(*x);
        o.origin_y = int(*y);
    }
    o.reload = !a.has("--no-reload");
    if (a.operands.empty()) return fail(view_line, "view needs a plug-in");
    if (a.operands.size() > 1)
        return fail(view_line, "one plug-in and nothing after it: " + a.operands[1]);
    o.plugin = a.operands[0];
    return view::run(o);
}

} // namespace cli
