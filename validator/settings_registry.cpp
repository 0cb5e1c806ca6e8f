// The validator's settings stores on Windows: the settings live in the
// registry, each harness under a registry key of its own,
// HKCU\Software\plghost-validate-<pid>-<n>, deleted at the end (or, when a
// child could not, after it), and the hostile ones among them.
#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "validator/harness.h"
#include "validator/hostile_stores.h"
#include "validator/rng.h"
#include "validator/settings_stores.h"
#include "os/windows/win_text.h"

namespace validate {

namespace {

// New store names begin with this, and clean_up_after_child looks for it among registry keys and
// temporary folders alike, so a change here leaves older leftovers unfound.
constexpr wchar_t key_prefix[] = L"plghost-validate-";

// The process id in "plghost-validate-<pid>-...", or 0.
DWORD owner_of(const std::wstring& name) {
    // Reads the decimal digits after the prefix and stops at the next hyphen:
    // "plghost-validate-4120-2" gives 4120. A name with no digits there gives 0 as well, and
    // callers skip 0.
    const std::size_t prefix = std::wcslen(key_prefix);
    if (name.compare(0, prefix, key_prefix) != 0) return 0;
    return static_cast<DWORD>(std::wcstoul(name.c_str() + prefix, nullptr, 10));
}

bool process_running(DWORD pid) {
    // A process object can outlive its process while someone holds a handle to it, so opening it
    // proves nothing yet. The object is signalled once the process ends, hence a wait of zero that
    // times out means it still runs. An id that cannot be opened counts as ended.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace

void clean_up_after_child() {
    // Keys and folders named after a process that has ended, whichever
    // validator started it: none of them is still in use.
    std::vector<std::wstring> keys;
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software) == ERROR_SUCCESS) {
        wchar_t name[256];
        // Names are only gathered in this loop and deleted after it, because deleting a key shifts
        // the indices RegEnumKeyExW counts by and the next one would be skipped.
        for (DWORD i = 0;; ++i) {
            // RegEnumKeyExW overwrites size with the length it found, so it is set anew for each
            // key. Key names have at most 255 characters, so 256 hold one with its terminator.
            DWORD size = 256;
            if (RegEnumKeyExW(software, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            if (const DWORD pid = owner_of(name); pid != 0 && !process_running(pid))
                keys.emplace_back(name);
        }
        for (const std::wstring& k : keys) {
            // RegDeleteKeyW finds nothing to do when the tree's deletion took the key itself.
            // Results are ignored, so one key that resists does not stop the others.
            RegDeleteTreeW(software, k.c_str());
            RegDeleteKeyW(software, k.c_str());
        }
        RegCloseKey(software);
    }
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
    // larger n means temp holds no path.
    if (n == 0 || n > MAX_PATH) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(temp, n) + key_prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::filesystem::path> folders;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            if (const DWORD pid = owner_of(found.cFileName); pid != 0 && !process_running(pid))
                folders.emplace_back(std::wstring(temp, n) + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::error_code ec;
    // The overload with an error code does not throw for a file that cannot be deleted, so the
    // remaining folders still get their turn.
    for (const auto& f : folders) std::filesystem::remove_all(f, ec);
}

namespace {

using os::win::utf8;
using os::win::wide;

std::wstring key_path(const std::string& key_name) {
    return L"Software\\" + wide(key_name);
}

// A key's tree: "" for the key itself, "sub\\" for a subkey, "sub\\name"
// for a value; each with its type (key_type for keys) and data.
constexpr DWORD key_type = 0xFFFFFFFFu;
using tree = std::map<std::wstring, std::pair<DWORD, std::string>>;

// Adds the key's own entry, then its values, then each subkey by recursion with a longer prefix. A
// section "s" with a value "e" gives the entries "", "s\" and "s\e". On false, out may hold part
// of the tree.
bool read_tree(HKEY parent, const std::wstring& path, const std::wstring& prefix, tree& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    out[prefix] = {key_type, {}};
    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    bool ok = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                               &values, &max_name, &max_data, nullptr, nullptr) == ERROR_SUCCESS;
    std::wstring name(max_name + 1, L'\0');
    std::string data(max_data, '\0');
    for (DWORD i = 0; ok && i < values; ++i) {
        // Both sizes are set by the call to what it stored, so they start from the maximum each
        // time. A value that grew since the query makes the call fail, and with it the whole read.
        DWORD name_size = max_name + 1, data_size = max_data, type = 0;
        ok = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &data_size) == ERROR_SUCCESS;
        if (ok) out[prefix + name.substr(0, name_size)] = {type, data.substr(0, data_size)};
    }
    std::wstring sub(max_subkey + 1, L'\0');
    for (DWORD i = 0; ok && i < subkeys; ++i) {
        DWORD size = max_subkey + 1;
        ok = RegEnumKeyExW(key, i, sub.data(), &size, nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
        const std::wstring child = sub.substr(0, size);
        if (ok) ok = read_tree(key, child, prefix + child + L"\\", out);
    }
    RegCloseKey(key);
    return ok;
}

// Gives the whole tree or nothing: one subkey that cannot be read discards what was gathered.
std::optional<tree> snapshot(const std::string& key_name) {
    tree t;
    if (!read_tree(HKEY_CURRENT_USER, key_path(key_name), L"", t)) return std::nullopt;
    return t;
}

std::string type_name(DWORD type) {
    switch (type) {
    case key_type:
        return "key";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "type " + std::to_string(type);
    }
}

std::string shown(const std::string& key_name, const std::wstring& name) {
    return "HKCU\\Software\\" + key_name + (name.empty() ? "" : "\\" + utf8(name));
}

std::string describe(const std::pair<DWORD, std::string>& v) {
    return v.first == key_type
               ? "a key"
               : type_name(v.first) + " of " + std::to_string(v.second.size()) + " bytes";
}

// The first difference of now from was, ignoring the names in except;
// empty when there is none.
std::string difference(const std::string& key_name, const tree& was, const tree& now,
                       const std::set<std::wstring>& except = {}) {
    for (const auto& [name, value] : was) {
        if (except.count(name) != 0) continue;
        const auto found = now.find(name);
        if (found == now.end())
            return shown(key_name, name) + " (" + describe(value) + ") was removed";
        if (found->second != value)
            return shown(key_name, name) + " was changed from " + describe(value) + " to " +
                   describe(found->second);
    }
    for (const auto& [name, value] : now)
        if (except.count(name) == 0 && !was.count(name))
            return shown(key_name, name) + " (" + describe(value) + ") was added";
    return {};
}

// Closes its handle on every way out of a scope. Copying is deleted because two copies would close
// one handle twice.
struct key {
    HKEY h = nullptr;
    key() = default;
    key(const key&) = delete;
    key& operator=(const key&) = delete;
    ~key() {
        if (h != nullptr) RegCloseKey(h);
    }
};

// RegCreateKeyExW also makes the missing keys on the way, so the harness's key need not exist.
// Like the other set-up functions it returns an empty string for success, else the reason.
std::string set_value(const std::string& key_name, const std::wstring& section,
                      const std::wstring& entry, DWORD type, const std::string& data) {
    key k;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, (key_path(key_name) + L"\\" + section).c_str(), 0,
                        nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &k.h, nullptr);
    if (status == ERROR_SUCCESS)
        status =
            RegSetValueExW(k.h, entry.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
    return status == ERROR_SUCCESS ? std::string()
                                   : "cannot set it up (error " + std::to_string(status) + ")";
}

// Everyone may read the key and delete it, and nothing else: no value can be
// set in it.
std::string make_read_only(const std::string& key_name, const std::wstring& section) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return "no SID for everyone";
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_READ | DELETE | WRITE_DAC;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    DWORD status = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (status == ERROR_SUCCESS) {
        key k;
        status = static_cast<DWORD>(RegOpenKeyExW(
            HKEY_CURRENT_USER, (key_path(key_name) + L"\\" + section).c_str(), 0, WRITE_DAC, &k.h));
        // The protected flag keeps inherited entries out, which could otherwise still grant
        // KEY_SET_VALUE from the parent key.
        if (status == ERROR_SUCCESS)
            status =
                SetSecurityInfo(k.h, SE_REGISTRY_KEY,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    }
    // acl is still null when the list could not be built, and LocalFree accepts null, so both are
    // freed on every path.
    LocalFree(acl);
    FreeSid(everyone);
    if (status != ERROR_SUCCESS)
        return "cannot set the key's access list (error " + std::to_string(status) + ")";
    // Only a system that enforces the list makes this a case.
    key probe;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (key_path(key_name) + L"\\" + section).c_str(), 0,
                      KEY_SET_VALUE, &probe.h) == ERROR_SUCCESS)
        return "this system does not enforce a registry key's access list";
    return {};
}

// A volatile registry key, which lives only until the system restarts, cannot
// hold the lasting section key that the store creates to write.
std::string make_volatile(const std::string& key_name) {
    // The key must not exist yet: RegCreateKeyExW ignores the volatile option when it merely opens
    // a key. The install closure removes the store before it calls this.
    key k;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path(key_name).c_str(), 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_CREATE_SUB_KEY, nullptr, &k.h, nullptr);
    if (status != ERROR_SUCCESS)
        return "cannot create a volatile key (error " + std::to_string(status) + ")";
    key probe;
    // Tries to make a lasting key under the volatile one. Success would mean the case tests
    // nothing here, so the probe is taken away and the reason returned.
    if (RegCreateKeyExW(k.h, L"probe", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                        &probe.h, nullptr) == ERROR_SUCCESS) {
        RegDeleteKeyW(k.h, L"probe");
        return "this system lets a volatile key hold a lasting one";
    }
    return {};
}

} // namespace

// (One left over from an earlier process of the same id, perhaps, is
// removed by the temporary store, which starts afresh.)
std::string new_store_key() {
    static unsigned count = 0;
    return utf8(key_prefix) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

std::string store_name(const host::temporary_settings& store) {
    return store.host_key();
}

cl_app* install_settings_store(const std::string& key_name) {
    return cl_app_install_registry(key_name.c_str());
}

// Each entry is name, type and data size, a zero byte after each, then the data. The size says
// where the data ends, since data may hold zero bytes itself. A REG_DWORD gives type 4 and size 4;
// a key gives 4294967295 and 0.
std::optional<std::string> settings_store_contents(const std::string& key_name) {
    const std::optional<tree> t = snapshot(key_name);
    if (!t) return std::nullopt;
    std::string out;
    for (const auto& [name, value] : *t) {
        out += utf8(name) + '\0' + std::to_string(value.first) + '\0' +
               std::to_string(value.second.size()) + '\0';
        out += value.second;
    }
    return out;
}

void remove_settings_store(const std::string& key_name) {
    const std::wstring path = key_path(key_name);
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

const char hostile_stores_summary[] = "a missing or empty registry key, the switch's value a "
                                      "REG_SZ \"1\", 4 random REG_BINARY bytes or 1 MiB of "
                                      "them, a key the store cannot create (under a volatile one) "
                                      "or a read-only one (its access list); values the "
                                      "store cannot use are unchanged";

namespace {

enum class store_setup { none, empty_key, value, value_read_only, volatile_parent };

// A hostile store: what is set up under the section, with a value's type
// and data.
struct registry_case {
    const char* name;
    store_setup how;
    DWORD type;
    std::string data;
    bool keep;
    bool replaceable; // a write of the store may replace the value
};

// Sets c up in the store key_name (whose section and entry the plug-in
// uses); a reason when it cannot be done here.
std::string set_up(const registry_case& c, const std::string& key_name,
                   const std::wstring& section, const std::wstring& entry) {
    switch (c.how) {
    case store_setup::none:
        return {};
    case store_setup::empty_key: {
        key k;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (key_path(key_name) + L"\\" + section).c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &k.h,
                            nullptr) != ERROR_SUCCESS)
            return "cannot create the key";
        return {};
    }
    case store_setup::value:
        return set_value(key_name, section, entry, c.type, c.data);
    case store_setup::value_read_only:
        if (std::string why = set_value(key_name, section, entry, c.type, c.data); !why.empty())
            return why;
        return make_read_only(key_name, section);
    case store_setup::volatile_parent:
        return make_volatile(key_name);
    }
    return {};
}

// What changed of original, besides what the store itself writes, which
// may take the unusable value's place, there (entry_path) and in every
// entry the plug-in was seen writing (a plug-in may keep several), with the
// keys of their sections; empty when nothing else did.
std::string changed_but_replaced(const std::string& key_name, const tree& original,
                                 const tree& now, const std::wstring& entry_path,
                                 const std::set<std::u16string>& written) {
    std::set<std::wstring> own{entry_path}, sections;
    for (const std::u16string& w : written) {
        const std::wstring name(w.begin(), w.end());
        own.insert(name);
        if (const auto cut = name.rfind(L'\\'); cut != std::wstring::npos)
            sections.insert(name.substr(0, cut + 1));
    }
    std::set<std::wstring> ignored = own;
    ignored.insert(sections.begin(), sections.end());
    if (std::string d = difference(key_name, original, now, ignored); !d.empty()) return d;
    for (const std::wstring& name : sections)
        if (const auto k = now.find(name); k != now.end() && k->second.first != key_type)
            return shown(key_name, name) + " was changed to " + describe(k->second);
    for (const std::wstring& name : own) {
        const auto value = now.find(name);
        const auto was = original.find(name);
        if (value == now.end()) {
            if (was != original.end()) return shown(key_name, name) + " was removed";
            continue;
        }
        if ((was == original.end() || value->second != was->second) &&
            !(value->second.first == REG_DWORD && value->second.second.size() == 4))
            return shown(key_name, name) + " was changed to " + describe(value->second);
    }
    return {};
}

} // namespace

std::vector<hostile_store> hostile_stores(std::uint64_t seed, const std::u16string& section_name,
                                          const std::u16string& entry_name) {
    const std::wstring section(section_name.begin(), section_name.end());
    const std::wstring entry(entry_name.begin(), entry_name.end());
    rng r(seed);
    std::string huge(1u << 20, '\0'), small(4, '\0');
    for (char& c : huge) c = char(r.next());
    for (char& c : small) c = char(r.next());
    const std::string one_dword("\1\0\0\0", 4);
    const std::string one_text("1\0\0\0", 4); // L"1" with its terminator
    const registry_case cases[] = {
        {"missing", store_setup::none, 0, {}, false, false},
        {"empty", store_setup::empty_key, 0, {}, false, false},
        {"string-value", store_setup::value, REG_SZ, one_text, true, true},
        {"binary-value", store_setup::value, REG_BINARY, small, true, true},
        {"huge-value", store_setup::value, REG_BINARY, huge, true, true},
        {"unwritable", store_setup::volatile_parent, 0, {}, true, false},
        {"read-only", store_setup::value_read_only, REG_DWORD, one_dword, true, false},
    };
    std::vector<hostile_store> out;
    for (const auto& c : cases) {
        auto original = std::make_shared<tree>();
        hostile_store s;
        s.name = c.name;
        s.keep = c.keep;
        s.install = [=](harness& h) -> std::string {
            const std::string& key_name = h.settings_store();
            remove_settings_store(key_name);
            if (const std::string why = set_up(c, key_name, section, entry); !why.empty())
                return why;
            *original = snapshot(key_name).value_or(tree{});
            h.install_settings(key_name);
            return {};
        };
        const std::wstring entry_path = section + L"\\" + entry;
        s.changed = [=](harness& h, bool after_hits) -> std::string {
            const std::string& key_name = h.settings_store();
            const tree now = snapshot(key_name).value_or(tree{});
            if (!(after_hits && c.replaceable)) return difference(key_name, *original, now);
            return changed_but_replaced(key_name, *original, now, entry_path, h.written);
        };
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace validate
