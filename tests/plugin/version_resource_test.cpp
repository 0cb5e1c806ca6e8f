// Reads the plug-in's version record back through the Windows version
// functions, as the shell's file properties do, and checks every field.
//     version_resource_test DAZ_UVAZIVAD.plg
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Counts failed checks over the whole run; the exit status depends on it.
int failures = 0;

// A failure is counted and the run goes on, so one run reports each mismatch it reaches. The
// detail is printed only for a failed check.
void check(const char* what, bool ok, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, ok || detail.empty() ? "" : ": ",
                ok ? "" : detail.c_str());
    if (!ok) ++failures;
}

// Stops at the terminator or at length, whichever comes first, so callers may pass a generous
// limit such as 64 for a literal. Characters beyond ASCII become '?', which keeps the output
// printable.
std::string narrow(const wchar_t* s, UINT length) {
    std::string out;
    for (UINT i = 0; i < length && s[i] != 0; ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

} // namespace

// Returns 2 for wrong usage, 1 if a check failed and 0 if all passed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_resource_test DLL\n");
        return 2;
    }
    std::wstring path(argv[1], argv[1] + std::strlen(argv[1]));

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    check("GetFileVersionInfoSize finds a version record", size != 0,
          "error " + std::to_string(GetLastError()));
    // Without a record there is no block to query, so the remaining checks are skipped.
    if (size == 0) return 1;
    std::vector<unsigned char> data(size);
    check("GetFileVersionInfo reads it", GetFileVersionInfoW(path.c_str(), 0, size, data.data()) != 0);

    // VerQueryValueW returns pointers into data rather than copies, so data must stay alive and
    // unchanged while fixed, translation and the string values are in use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    const bool has_fixed = VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
                           length == sizeof *fixed;
    check("fixed part present", has_fixed);
    if (has_fixed) {
        char text[64];
        check("fixed part signature", fixed->dwSignature == VS_FFI_SIGNATURE);
        std::snprintf(text, sizeof text, "%08lx %08lx", static_cast<unsigned long>(fixed->dwFileVersionMS),
                      static_cast<unsigned long>(fixed->dwFileVersionLS));
        // Each half packs two 16-bit parts: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
        // 1.0.0.1.
        check("file version 1.0.0.1", fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 1, text);
        std::snprintf(text, sizeof text, "%08lx %08lx", static_cast<unsigned long>(fixed->dwProductVersionMS),
                      static_cast<unsigned long>(fixed->dwProductVersionLS));
        check("product version 1.0.0.1",
              fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 1, text);
        check("file type DLL", fixed->dwFileType == VFT_DLL);
    }

    WORD* translation = nullptr;
    const bool has_translation = VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                                                reinterpret_cast<void**>(&translation), &length) != 0;
    // One translation is a language and a code page, two WORDs or 4 bytes; a second pair would
    // make the length 8.
    check("exactly one translation", has_translation && length == 2 * sizeof(WORD),
          std::to_string(has_translation ? length : 0) + " bytes");
    // This condition accepts a longer list too, so the first pair is still checked when the count
    // above is wrong.
    if (has_translation && length >= 2 * sizeof(WORD)) {
        char text[32];
        std::snprintf(text, sizeof text, "%04x %u", translation[0], translation[1]);
        check("translation 0x0409, 1200", translation[0] == 0x0409 && translation[1] == 1200, text);
    }

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileVersion", L"1.1"},
        {L"ProductVersion", L"1.1"},
        {L"InternalName", L"daz_uvazivad"},
        {L"FileDescription", L"daz_uvazivad DLL"},
        {L"ProductName", L"daz_uvazivad Dynamic Link Library"},
        {L"OriginalFilename", L"daz_uvazivad.DLL"},
    };
    for (const auto& s : strings) {
        // The table name joins the translation's two numbers in hexadecimal: 0409 for the language
        // and 04b0 for 1200, the UTF-16 code page.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + s.name;
        wchar_t* value = nullptr;
        const bool found = VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) &&
                           value != nullptr;
        const std::string name = narrow(s.name, 64);
        // For strings the length is in characters, not bytes, and may include the terminator,
        // where narrow stops anyway.
        const std::string got = found ? narrow(value, length) : "(none)";
        check((name + " \"" + narrow(s.value, 64) + "\"").c_str(),
              found && got == narrow(s.value, 64), got);
    }
    // Fields the record must not carry; and no table in another language.
    for (const wchar_t* query : {L"\\StringFileInfo\\040904b0\\CompanyName",
                                 L"\\StringFileInfo\\040904b0\\LegalCopyright",
                                 L"\\StringFileInfo\\040904e4\\FileVersion"}) {
        void* value = nullptr;
        // An entry that exists but has zero length is treated as absent.
        const bool found = VerQueryValueW(data.data(), query, &value, &length) && length != 0;
        check(("no " + narrow(query, 128)).c_str(), !found);
    }

    // The count is passed in both cases; printf ignores an argument that the format does not use.
    std::printf(failures == 0 ? "all passed\n" : "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
