#include "keyfile_format.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace classlib::keyfile {
namespace {

struct g_free_deleter {
    void operator()(void* p) const { g_free(p); }
};
using g_string = std::unique_ptr<char, g_free_deleter>;

struct key_file_deleter {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using key_file = std::unique_ptr<GKeyFile, key_file_deleter>;

struct error_deleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using error = std::unique_ptr<GError, error_deleter>;

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool valid_group(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool valid_key(std::string_view s) {
    if (s.empty() || s.front() == '#' || s.front() == ' ' || s.front() == '\t' || s.back() == ' ' ||
        s.back() == '\t')
        return false;
    for (unsigned char c : s)
        if (c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
    return true;
}

g_string to_utf8(std::u16string_view s) {
    // char16_t and gunichar2 are both 16-bit code units.
    static_assert(sizeof(char16_t) == sizeof(gunichar2));
    return g_string(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s.data()),
                                    static_cast<glong>(s.size()), nullptr, nullptr, nullptr));
}

// The lines of text that are not empty, with their line numbers: GLib's
// rewrite moves blank lines about and ends the last line, which loses
// nothing.
std::vector<std::pair<std::size_t, std::string_view>> content_lines(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    std::size_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) lines.emplace_back(number, text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Empty when GLib writes text back as it is (but for blank lines); otherwise
// where it would not: a NUL byte, which ends a value for GLib, or the first
// line it would write otherwise (blanks around '=', a carriage return, a group
// given twice, ...).
std::string rewrite_loss(std::string_view text, std::string_view rewritten) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return "a NUL byte at byte " + std::to_string(nul);
    const auto before = content_lines(text), after = content_lines(rewritten);
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i >= after.size() || before[i].second != after[i].second)
            return "line " + std::to_string(before[i].first) + " would be written otherwise";
    if (after.size() > before.size()) return "it would gain lines";
    return {};
}

// "12345678901": an integer, but not one of 32 bits.
bool is_wide_integer(const char* value) {
    const char* p = value;
    if (*p == '+' || *p == '-') ++p;
    if (!g_ascii_isdigit(*p)) return false;
    while (g_ascii_isdigit(*p)) ++p;
    while (g_ascii_isspace(*p)) ++p;
    if (*p != '\0') return false;
    errno = 0;
    const long long v = std::strtoll(value, nullptr, 10);
    return errno == ERANGE || v < INT_MIN || v > INT_MAX;
}

// text without its UTF-8 byte order mark; bom says whether it had one.
std::string_view without_bom(std::string_view text, bool& bom) {
    bom = text.substr(0, utf8_bom.size()) == utf8_bom;
    return bom ? text.substr(utf8_bom.size()) : text;
}

// The key file text holds, or null with the reason.
key_file parse(std::string_view text, GKeyFileFlags flags, const std::string& shown,
               std::string& reason) {
    key_file file(g_key_file_new());
    GError* raw = nullptr;
    if (g_key_file_load_from_data(file.get(), text.data(), text.size(), flags, &raw)) return file;
    error e(raw);
    const char* what = e->domain == G_KEY_FILE_ERROR ? "cannot parse " : "cannot read ";
    reason = what + shown + ": " + e->message;
    return nullptr;
}

std::string print(GKeyFile* file) {
    gsize length = 0;
    g_string data(g_key_file_to_data(file, &length, nullptr));
    return std::string(data.get(), length);
}

// What a write parses with: nothing of the file is dropped.
constexpr auto keep_all =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

// Empty when text, parsed as a write parses it, is printed back as it is;
// otherwise where not.
std::string loss_on_reading(std::string_view text) {
    std::string unused;
    const key_file file = parse(text, keep_all, {}, unused);
    return file ? rewrite_loss(text, print(file.get())) : "it would not parse again";
}

} // namespace

place place_of(std::u16string_view section, std::u16string_view entry) {
    const g_string group = to_utf8(section), key = to_utf8(entry);
    place p;
    if (group) p.group = group.get();
    if (key) p.key = key.get();
    if (!group)
        p.problem = "section is not valid UTF-16";
    else if (!key)
        p.problem = "entry is not valid UTF-16";
    else if (!valid_group(p.group))
        p.problem = "bad section name: " + p.group;
    else if (!valid_key(p.key))
        p.problem = "bad entry name: " + p.key;
    return p;
}

read_outcome read_int(std::string_view text, const place& at, int default_value,
                      const std::string& shown) {
    bool bom = false;
    std::string reason;
    const key_file file = parse(without_bom(text, bom), G_KEY_FILE_NONE, shown, reason);
    if (!file) return {default_value, reason};
    GError* raw = nullptr;
    const int value = g_key_file_get_integer(file.get(), at.group.c_str(), at.key.c_str(), &raw);
    if (raw == nullptr) return {value, {}};
    error e(raw);
    if (g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND) ||
        g_error_matches(e.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
        return {default_value, {}};
    g_string value_text(g_key_file_get_value(file.get(), at.group.c_str(), at.key.c_str(), nullptr));
    if (value_text && is_wide_integer(value_text.get()))
        return {default_value, "not a 32-bit integer in " + shown + ": " + value_text.get()};
    return {default_value, "not an integer in " + shown + ": " + e->message};
}

edit write_int(std::string_view text, const place& at, int value, const std::string& shown) {
    bool bom = false;
    const std::string_view body = without_bom(text, bom);
    edit out;
    const key_file file = parse(body, keep_all, shown, out.reason);
    if (!file) return out;
    if (const std::string why = rewrite_loss(body, print(file.get())); !why.empty()) {
        out.reason = "cannot rewrite " + shown + " without changing it: " + why;
        return out;
    }
    g_key_file_set_integer(file.get(), at.group.c_str(), at.key.c_str(), value);
    const std::string printed = print(file.get());
    // The next write must take what this one writes as it is: GLib keeps a
    // line of a lone carriage return above no group, but not above one.
    if (const std::string why = loss_on_reading(printed); !why.empty()) {
        out.reason = "cannot rewrite " + shown + " without changing it: " + why;
        return out;
    }
    out.text = std::string(bom ? utf8_bom : std::string_view()) + printed;
    if (out.text.size() > max_bytes) {
        out.reason = "cannot save " + shown + ": it would grow to " +
                     std::to_string(out.text.size()) + " bytes, past the " +
                     std::to_string(max_bytes) + " bytes of a settings file";
        out.text.clear();
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace classlib::keyfile
