#include "validator/memcheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace validate {

namespace {

// The text between <name> and </name> at or after from, or nullopt-like
// empty with found false; end is where the closing tag ends.
struct element {
    bool found = false;
    std::string_view text;
    std::size_t end = 0;
};
element find_element(std::string_view xml, std::string_view name, std::size_t from = 0) {
    const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
    const std::size_t start = xml.find(open, from);
    if (start == std::string_view::npos) return {};
    const std::size_t body = start + open.size();
    const std::size_t stop = xml.find(close, body);
    if (stop == std::string_view::npos) return {};
    return {true, xml.substr(body, stop - body), stop + close.size()};
}

std::string unescaped(std::string_view text) {
    static const struct {
        std::string_view entity, c;
    } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& e : entities)
            if (text.substr(i, e.entity.size()) == e.entity) {
                out += e.c;
                i += e.entity.size();
                replaced = true;
                break;
            }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string field(std::string_view xml, std::string_view name) {
    const element e = find_element(xml, name);
    return e.found ? unescaped(e.text) : std::string();
}

// A text that is either <name>TEXT</name> or <xname><text>TEXT</text>...</xname>.
std::string message_field(std::string_view xml, std::string_view name) {
    if (const element e = find_element(xml, name); e.found) return unescaped(e.text);
    if (const element x = find_element(xml, "x" + std::string(name)); x.found)
        return field(x.text, "text");
    return {};
}

struct frame {
    std::string obj, fn, file, line;
    std::string text() const {
        std::string s = fn.empty() ? "an unnamed function" : fn;
        if (!file.empty())
            s += " (" + file + (line.empty() ? "" : ":" + line) + ")";
        else if (!obj.empty())
            s += " (" + std::filesystem::path(obj).filename().string() + ")";
        return s;
    }
};

struct stack {
    std::vector<frame> frames;
    std::size_t start = 0, end = 0; // where it lies in the error's text
};

std::vector<stack> stacks_of(std::string_view error) {
    std::vector<stack> stacks;
    for (element s = find_element(error, "stack"); s.found;
         s = find_element(error, "stack", s.end)) {
        std::vector<frame> frames;
        for (element f = find_element(s.text, "frame"); f.found;
             f = find_element(s.text, "frame", f.end))
            frames.push_back({field(f.text, "obj"), field(f.text, "fn"), field(f.text, "file"),
                              field(f.text, "line")});
        const std::size_t start = std::size_t(s.text.data() - error.data());
        stacks.push_back({std::move(frames), start, s.end});
    }
    return stacks;
}

const frame* plugin_frame(const stack& s, const std::string& plugin) {
    for (const frame& f : s.frames)
        if (f.obj == plugin) return &f;
    return nullptr;
}

// The last <auxwhat> between the stack before stacks[i] and stacks[i]: what
// that stack is of ("Uninitialised value was created by a heap allocation").
std::string aux_before(std::string_view error, const std::vector<stack>& stacks, std::size_t i) {
    const std::size_t from = i == 0 ? 0 : stacks[i - 1].end;
    const std::string_view between = error.substr(from, stacks[i].start - from);
    std::string aux;
    for (element e = find_element(between, "auxwhat"); e.found;
         e = find_element(between, "auxwhat", e.end))
        aux = unescaped(e.text);
    return aux;
}

// One error as a finding, or empty when the plug-in's code is in none of its
// stacks.
std::string finding(std::string_view error, const std::string& plugin) {
    const auto stacks = stacks_of(error);
    const frame* in_plugin = nullptr;
    std::size_t which = 0;
    for (; which < stacks.size() && in_plugin == nullptr; ++which)
        in_plugin = plugin_frame(stacks[which], plugin);
    if (in_plugin == nullptr) return {};
    const std::string kind = field(error, "kind");
    std::string what = message_field(error, "what");
    if (kind.rfind("Leak_", 0) == 0) {
        // "16 bytes in 1 blocks are definitely lost in loss record 1 of 1"
        if (const auto cut = what.find(" in loss record"); cut != std::string::npos)
            what.resize(cut);
        return what + ", allocated in " + in_plugin->text();
    }
    if (which == 1) return what + " in " + in_plugin->text();
    // The use is elsewhere, and the plug-in's frame is in what made the
    // bytes: the harness's look at the canvas after a paint (harness.cpp),
    // or the validator's own use of what the plug-in handed it.
    std::string aux = aux_before(error, stacks, which - 1);
    if (!aux.empty()) aux[0] = char(std::tolower(static_cast<unsigned char>(aux[0])));
    std::string use;
    if (kind == "ClientCheck")
        use = "the canvas holds uninitialised bytes after a paint";
    else
        use = what + (stacks[0].frames.empty() ? "" : " in " + stacks[0].frames[0].text());
    return use + "; " + (aux.empty() ? "involving" : aux + " in") + " " + in_plugin->text();
}

} // namespace

std::string find_valgrind() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / "valgrind";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

std::vector<std::string> memcheck_command(const std::string& valgrind, const std::string& dir) {
    // One file a process: the check's keeper and its worker are two.
    // Debug information is kept after the plug-in is unloaded, so that a
    // leak found at the end still names its function.
    return {valgrind,
            "--tool=memcheck",
            "--xml=yes",
            "--xml-file=" + dir + "/memcheck.%p.xml",
            "--track-origins=yes",
            "--keep-debuginfo=yes",
            "--leak-check=full",
            "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite",
            "--num-callers=24"};
}

std::vector<std::string> memcheck_findings_of(const std::string& xml, const std::string& plugin,
                                              std::size_t max_findings) {
    std::vector<std::string> found;
    const std::string_view all = xml;
    for (element e = find_element(all, "error"); e.found && found.size() < max_findings;
         e = find_element(all, "error", e.end)) {
        // One finding once, though valgrind tells it apart by the stack of
        // its use (each check paints from several places).
        std::string f = finding(e.text, plugin);
        if (!f.empty() && std::find(found.begin(), found.end(), f) == found.end())
            found.push_back(std::move(f));
    }
    return found;
}

std::vector<std::string> memcheck_findings(const std::string& dir, const std::string& plugin_path,
                                           std::size_t max_bytes, std::size_t max_findings) {
    std::error_code ec;
    std::string plugin = std::filesystem::canonical(plugin_path, ec).string();
    if (ec) plugin = plugin_path;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string xml(max_bytes, '\0');
        in.read(xml.data(), std::streamsize(max_bytes));
        xml.resize(std::size_t(in.gcount()));
        for (std::string& f : memcheck_findings_of(xml, plugin, max_findings - found.size()))
            if (std::find(found.begin(), found.end(), f) == found.end()) found.push_back(std::move(f));
        if (found.size() >= max_findings) break;
    }
    return found;
}

} // namespace validate
