// Settings in the current user's registry, where the class library keeps an
// application's profile on the device: section S, entry E is the REG_DWORD
// value E of HKEY_CURRENT_USER\Software\<key>\S, <key> the registry key it
// is given. Each read and write opens
// the key afresh, since another program (regedit, reg.exe) may change it
// between calls; a single value is replaced by the registry as one step.
#include "settings_store.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "os/windows/win_text.h"

namespace classlib {
namespace {

// Windows' wide characters are the same 16-bit code units as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide(std::u16string_view s) { return {s.begin(), s.end()}; }

using os::win::utf8;

std::string system_message(LSTATUS status) {
    return os::win::system_message(static_cast<DWORD>(status));
}

// One name of a key path, or a value name: not empty, no NUL. Registry key
// names are at most 255 characters; a backslash would make a section a path.
bool valid_name(std::u16string_view s, bool is_key) {
    if (s.empty() || (is_key && s.size() > 255)) return false;
    for (char16_t c : s)
        if (c == 0 || (is_key && c == u'\\')) return false;
    return true;
}

// Where a setting lives: its section's key and its value's name, or why the
// registry cannot hold it (problem not empty).
struct registry_value {
    std::wstring key; // Software\<key>\<section>
    std::wstring value;
    std::string problem;

    std::string shown_key() const { return "HKCU\\" + utf8(key); }
    std::string shown_value() const { return shown_key() + "\\" + utf8(value); }
};

class registry_store final : public settings_store {
  public:
    explicit registry_store(std::wstring base) : base_(std::move(base)) {}

    read_outcome read_int(std::u16string_view section, std::u16string_view entry,
                          int default_value) override {
        const registry_value at = locate(section, entry);
        if (!at.problem.empty()) return {default_value, at.problem};

        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, at.key.c_str(), 0, KEY_QUERY_VALUE, &key);
        if (status == ERROR_FILE_NOT_FOUND) return {default_value, {}};
        if (status != ERROR_SUCCESS)
            return {default_value, "cannot open " + at.shown_key() + ": " + system_message(status)};
        DWORD type = REG_NONE;
        DWORD data = 0;
        DWORD size = sizeof data;
        status = RegQueryValueExW(key, at.value.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(key);
        if (status == ERROR_FILE_NOT_FOUND) return {default_value, {}};
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof data)))
            return {default_value, "not a REG_DWORD: " + at.shown_value()};
        if (status != ERROR_SUCCESS)
            return {default_value,
                    "cannot read " + at.shown_value() + ": " + system_message(status)};
        return {static_cast<int>(static_cast<std::int32_t>(data)), {}};
    }

    write_outcome write_int(std::u16string_view section, std::u16string_view entry,
                            int value) override {
        const registry_value at = locate(section, entry);
        if (!at.problem.empty()) return {false, at.problem};

        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, at.key.c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return {false, "cannot create " + at.shown_key() + ": " + system_message(status)};
        const DWORD data = static_cast<DWORD>(value);
        status = RegSetValueExW(key, at.value.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&data), sizeof data);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return {false, "cannot write " + at.shown_value() + ": " + system_message(status)};
        return {true, {}};
    }

  private:
    registry_value locate(std::u16string_view section, std::u16string_view entry) const {
        if (!valid_name(section, true)) return {{}, {}, "bad section name for the registry"};
        if (!valid_name(entry, false)) return {{}, {}, "bad entry name for the registry"};
        return {base_ + L"\\" + wide(section), wide(entry), {}};
    }

    std::wstring base_; // Software\<key>
};

} // namespace

std::unique_ptr<settings_store> make_registry_store(std::u16string key_name) {
    if (key_name.empty()) return nullptr;
    std::u16string_view rest = key_name;
    for (;;) {
        const auto cut = rest.find(u'\\');
        if (!valid_name(rest.substr(0, cut), true)) return nullptr;
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return std::make_unique<registry_store>(L"Software\\" + wide(key_name));
}

} // namespace classlib

extern "C" cl_app* cl_app_install_registry(const char* key_name) {
    if (key_name == nullptr || *key_name == '\0') return nullptr;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, key_name, -1, nullptr, 0);
    if (n <= 1) return nullptr;
    std::wstring key(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, key_name, -1, key.data(), n);
    key.pop_back(); // the terminating NUL
    return classlib::install_app(classlib::make_registry_store(std::u16string(key.begin(), key.end())));
}
