// load-time: what a plug-in does that a host application does not expect of
// it, though no rule of the interface forbids it: printing (a host
// application has no console), and using the settings or the game input while
// it is loaded, before the host has called into it (the class library may not
// be ready then). Each is WARN, with what was seen.
#include <string>
#include <vector>

#include "validator/checks.h"
#include "validator/output_watch.h"

namespace validate {

namespace {

std::string narrow(const std::u16string& s) {
    std::string out;
    for (const char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

// The first line of text, cut at 60 bytes, for a quote.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 60) line = line.substr(0, 60) + "...";
    return line;
}

// What the plug-in printed during one step (when: "while loading", "in
// plg_init"), one finding a stream.
void note_printed(output_watch& w, const char* when, std::vector<std::string>& seen) {
    const output_watch::printed p = w.take();
    const struct {
        const std::string& text;
        const char* stream;
    } streams[] = {{p.out, "standard output"}, {p.err, "standard error"}};
    for (const auto& s : streams)
        if (!s.text.empty())
            seen.push_back("printed '" + first_line(s.text) + "' on " + s.stream + " " + when);
}

// What it asked of the platform while loading, before any call.
void note_early_use(const harness& h, std::vector<std::string>& seen) {
    const std::string setting = narrow(h.section) + "/" + narrow(h.entry);
    if (h.reads > 0) seen.push_back("read the setting " + setting + " while loading, before plg_valid");
    if (h.writes > 0)
        seen.push_back("wrote the setting " + setting + " while loading, before plg_valid");
    if (h.gx_calls > 0) seen.push_back("opened the game input while loading");
}

} // namespace

result check_load_time(const check_args& a) {
    harness h(a);
    std::vector<std::string> seen;
    output_watch w(h.temp_dir());
    h.note().step("loading, and each call once");
    if (auto r = load_or_fail(h)) return *r;
    note_printed(w, "while loading", seen);
    note_early_use(h, seen);
    h.valid();
    note_printed(w, "in plg_valid", seen);
    h.init();
    note_printed(w, "in plg_init", seen);
    h.info();
    note_printed(w, "in plg_info", seen);
    h.paint();
    note_printed(w, "in plg_update_submenu", seen);
    h.tap(-1000, -1000);
    note_printed(w, "in plg_submenu_up", seen);
    h.destroy();
    note_printed(w, "in plg_destroy", seen);
    h.unload();
    note_printed(w, "while unloading", seen);
    if (seen.empty())
        return pass("prints nothing; no setting and no game input used while loading");
    std::string text = "the plug-in " + seen[0];
    for (std::size_t i = 1; i < seen.size() && i < 4; ++i) text += "; " + seen[i];
    if (seen.size() > 4) text += "; and " + str(long(seen.size() - 4)) + " more";
    return warn(text);
}

} // namespace validate
