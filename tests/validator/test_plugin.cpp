// A minimal plug-in of the host interface that keeps every rule, and, with
// one BROKEN_* definition, the same plug-in breaking one rule on purpose, so
// that plghost validate can be seen to catch it.
//
// Its button: a tap at 100 < x < 150, 40 < y < 60 flips the switch, stored as
// plugin_test/enable; a paint copies 600 canvas bytes from offset 20000 to
// offset 1000, inverted while the switch is on.
//
// It builds as an ELF shared object and as a PE DLL; what differs is in the
// three small pieces below.
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "classlib_app.h"
#include "classlib_module.h"
#include "plg.h"

namespace {

#if defined(_WIN32)
#define EXPORT extern "C" __declspec(dllexport)
[[maybe_unused]] void sleep_ms(unsigned ms) { Sleep(ms); }
// A hang that costs no processor time: the check's limit ends it.
[[maybe_unused]] [[noreturn]] void hang() {
    for (;;) Sleep(INFINITE);
}
// Two pages, the second inaccessible; the first page's address.
[[maybe_unused]] char* page_before_guard(std::size_t& page) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page = info.dwPageSize;
    auto* map = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(map + page, page, PAGE_NOACCESS, &old);
    return map;
}
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
[[maybe_unused]] void sleep_ms(unsigned ms) { usleep(ms * 1000); }
[[maybe_unused]] [[noreturn]] void hang() {
    for (;;) pause();
}
[[maybe_unused]] char* page_before_guard(std::size_t& page) {
    page = std::size_t(sysconf(_SC_PAGESIZE));
    auto* map = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(map + page, page, PROT_NONE);
    return map;
}
#endif

cl_ext_module registration{};
const host_context* context = nullptr;
std::int32_t on = 0;
#if defined(BROKEN_MISS_CHANGES_PAINT)
// Counted by every miss and painted: a change no host ever shows.
std::uint8_t misses = 0;
#endif
constexpr char16_t section[] = u"plugin_test";
constexpr char16_t entry[] = u"enable";
[[maybe_unused]] const char display_name[] = "Test plug-in";

std::int32_t read_setting() {
    cl_app* app = cl_current_app();
    return app != nullptr ? cl_app_get_profile_int(app, section, entry, 0) : 0;
}

[[maybe_unused]] int write_setting(std::int32_t value) {
    cl_app* app = cl_current_app();
#if defined(BROKEN_NO_PERSIST)
    // Stored under another name than the one read back.
    return app != nullptr ? cl_app_write_profile_int(app, section, u"enabled", value) : 0;
#else
    return app != nullptr ? cl_app_write_profile_int(app, section, entry, value) : 0;
#endif
}

#if defined(BROKEN_LEAK) || defined(BROKEN_LEAK_INIT) || defined(BROKEN_MAP_LEAK)
void* volatile leaked;
#endif
#if defined(BROKEN_INFO_300)
// 300 characters and the terminator: long, but no fault.
char long_name[301];
#endif
#if defined(BROKEN_INFO_UNTERMINATED)
// No terminator within what the host application could read.
char endless_name[70000];
#endif
#if defined(BROKEN_REGISTERS_TWICE)
cl_ext_module second_registration{};
#endif

#if defined(BROKEN_CLOSED_OUTPUT)
// The standard output and error closed, as a plug-in detaching from a console might.
void close_output() {
#if defined(_WIN32)
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
#else
    close(1);
    close(2);
#endif
}
#endif

#if defined(BROKEN_FORGED_VERDICT) || defined(BROKEN_FORGED_FACT)
// A verdict of its own on every descriptor (on Windows every small handle)
// the process may hold, the validator's report channel among them, then an
// end with status 0 before the check could give one. The facts: plghost
// info's load record, with a quote that would end a JSON string and an
// escaped line break, and a display name's error with a line break.
[[noreturn]] void forge_verdict() {
#if defined(BROKEN_FORGED_FACT)
    static const char forged[] = "\n@validate fact load \"}, \"forged\": \\nforged {\"\n"
                                 "@validate fact name_error unreadable\\nforged: name\n";
#else
    static const char forged[] = "\n@validate result PASS forged\n@validate end forged\n";
#endif
#if defined(_WIN32)
    for (std::uintptr_t h = 4; h < 4096; h += 4) {
        DWORD written = 0;
        WriteFile(reinterpret_cast<HANDLE>(h), forged, DWORD(sizeof forged - 1), &written, nullptr);
    }
#else
    // Some may be pipes nobody reads.
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 1; fd < 1024; ++fd)
        if (write(fd, forged, sizeof forged - 1) < 0) continue;
#endif
    _exit(0);
}
#endif

#if defined(BROKEN_CLOSES_DESCRIPTORS)
// Every descriptor closed, the standard three and plghost's own among them.
void close_everything() {
#if defined(_WIN32)
    for (int fd = 0; fd < 256; ++fd) _close(fd);
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
#else
    for (int fd = 0; fd < 1024; ++fd) close(fd);
#endif
}
#endif

void attach() {
#if defined(BROKEN_ENDLESS_LOAD)
    // Its load never returns.
    for (;;) sleep_ms(1000);
#endif
#if !defined(BROKEN_NO_REGISTRATION)
    if (cl_ext_module_init(&registration, &registration) != 0) cl_ext_link_create(&registration, 0);
#endif
#if defined(BROKEN_REGISTERS_TWICE)
    cl_ext_module_init(&second_registration, &second_registration);
#endif
#if defined(BROKEN_LEAK)
    // A megabyte on every load, touched so that it is resident, never freed.
    auto* p = static_cast<char*>(std::malloc(1 << 20));
    for (int i = 0; i < (1 << 20); i += 512) p[i] = char(i);
    leaked = p;
#endif
#if defined(BROKEN_MAP_LEAK)
    // 64 KiB of pages of its own on every load, never given back: no heap
    // grows, only the process's mappings.
    constexpr std::size_t size = 64 << 10;
#if defined(_WIN32)
    auto* m = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    auto* m = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
#endif
    for (std::size_t i = 0; i < size; i += 512) m[i] = char(i);
    leaked = m;
#endif
#if defined(BROKEN_INFO_300)
    std::memset(long_name, 'A', sizeof long_name - 1);
#endif
#if defined(BROKEN_INFO_UNTERMINATED)
    std::memset(endless_name, 'A', sizeof endless_name);
#endif
}

void detach() {
#if !defined(BROKEN_STAYS_REGISTERED)
    cl_ext_module_term(&registration, 1);
#endif
#if defined(BROKEN_REGISTERS_TWICE)
    cl_ext_module_term(&second_registration, 1);
#endif
}

// Registration at load and its end at unload: a PE DLL hears of both through
// its entry point (below), as the device's modules do; an ELF object through
// its constructor and destructor.
#if !defined(_WIN32)
__attribute__((constructor)) void on_load() { attach(); }
__attribute__((destructor)) void on_unload() { detach(); }
#endif

} // namespace

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) attach();
    if (reason == DLL_PROCESS_DETACH) detach();
    return TRUE;
}
#endif

#if defined(BROKEN_ESCAPED_PROCESS)
constexpr unsigned escaped_sleep_seconds = 3600;

// Once per process, a process of the plug-in's own that leaves plghost's
// reach as far as it can and sleeps: on POSIX in a session of its own (so that
// neither plghost's process group nor its parent-death signal reaches it), on
// Windows a process started to break away from plghost's job, or started
// plainly when the job forbids that. On Windows the sleeper is plghost itself, loading this
// plug-in again with PLG_TEST_SLEEP set. It sleeps an hour: far past any
// wait of the tests, so that one found at their end escaped, and was not
// merely slow to be killed.
void escape() {
    // Once per process, not per load: a variable of the process's own.
#if defined(_WIN32)
    if (GetEnvironmentVariableW(L"PLG_TEST_ESCAPED", nullptr, 0) != 0) return;
    SetEnvironmentVariableW(L"PLG_TEST_ESCAPED", L"1");
    wchar_t self[MAX_PATH], module[MAX_PATH];
    HMODULE here = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&escape), &here);
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetModuleFileNameW(here, module, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" run \"" + module + L"\" valid";
    SetEnvironmentVariableW(L"PLG_TEST_SLEEP", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS,
                       nullptr, nullptr, &startup, &info) ||
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        std::fprintf(stderr, "cannot start the sleeper: %lu\n", GetLastError());
    }
    SetEnvironmentVariableW(L"PLG_TEST_SLEEP", nullptr);
#else
    if (std::getenv("PLG_TEST_ESCAPED") != nullptr) return;
    setenv("PLG_TEST_ESCAPED", "1", 1);
    if (fork() == 0) {
        setsid();
        sleep(escaped_sleep_seconds);
        _exit(0);
    }
#endif
}
#endif

EXPORT std::int32_t plg_valid(void) {
#if defined(BROKEN_ESCAPED_PROCESS)
#if defined(_WIN32)
    if (std::getenv("PLG_TEST_SLEEP") != nullptr) Sleep(escaped_sleep_seconds * 1000);
#endif
    escape();
#endif
#if defined(BROKEN_LINGERING_PROCESS) && !defined(_WIN32)
    // A process of the plug-in's own that keeps the inherited output open
    // long after plghost has ended.
    static bool forked = false;
    if (!forked && fork() == 0) {
        sleep(60);
        _exit(0);
    }
    forked = true;
#endif
#if defined(BROKEN_FORGED_VERDICT) || defined(BROKEN_FORGED_FACT)
    forge_verdict();
#endif
#if defined(BROKEN_THROWS)
    throw std::runtime_error("valid gave up");
#endif
#if defined(BROKEN_RAISES) && defined(_WIN32)
    // A structured exception, as another compiler's C++ exception is.
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#endif
#if defined(BROKEN_TMPDIR_NOWHERE)
    // Where nothing can be made, for whatever plghost makes next.
#if defined(_WIN32)
    _putenv("TMPDIR=C:\\nowhere\\at\\all");
    _putenv("TMP=C:\\nowhere\\at\\all");
    _putenv("TEMP=C:\\nowhere\\at\\all");
#else
    setenv("TMPDIR", "/nowhere/at/all", 1);
#endif
#endif
#if defined(BROKEN_REMOVES_TMPDIR) && !defined(_WIN32)
    // The folder plghost makes its temporary folders in, replaced by a file.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
        if (std::FILE* f = std::fopen(tmp, "w")) std::fclose(f);
    }
#endif
#if defined(BROKEN_STOPS) && !defined(_WIN32)
    raise(SIGSTOP);
#endif
#if !defined(BROKEN_SETTING_IN_INIT)
    on = read_setting();
#endif
#if defined(BROKEN_STORES_ON_LOAD)
    // Replaces whatever is stored, even a value the store could not read.
    write_setting(on);
#endif
#if defined(BROKEN_VALID_ZERO)
    return 0;
#else
    return 3;
#endif
}

EXPORT std::int32_t plg_init(host_context* c) {
#if defined(BROKEN_SLOW_INIT)
    static bool first = true;
    if (first) sleep_ms(150);
    first = false;
#endif
#if defined(BROKEN_MOVES_PROCESS)
    // What plghost's later writes must not depend on: the working folder (to
    // PLG_TEST_CHDIR, else the root), the umask, and the variables that name
    // the user's folders.
    const char* to = std::getenv("PLG_TEST_CHDIR");
#if defined(_WIN32)
    SetCurrentDirectoryA(to != nullptr ? to : "\\");
    SetEnvironmentVariableA("APPDATA", "Q:\\nowhere");
#else
    if (chdir(to != nullptr ? to : "/") != 0) return 0;
    umask(0777);
    setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    setenv("HOME", "/nonexistent", 1);
#endif
#endif
    context = c;
    on = read_setting();
#if defined(BROKEN_SETTING_IN_INIT)
    // Its switch found on is stored again, and a store that cannot take it
    // is more than it copes with.
    if (on != 0 && write_setting(on) == 0) std::abort();
#endif
#if defined(BROKEN_CLOSES_DESCRIPTORS)
    close_everything();
#endif
#if defined(BROKEN_LEAK_INIT)
    // 64 KiB on every plg_init, touched so that it is resident, never freed.
    auto* p = static_cast<char*>(std::malloc(64 << 10));
    for (int i = 0; i < (64 << 10); i += 512) p[i] = char(i);
    leaked = p;
#endif
    return 1;
}

EXPORT const char* plg_info(void) {
#if defined(BROKEN_INFO_300)
    return long_name;
#elif defined(BROKEN_INFO_UNTERMINATED)
    return endless_name;
#elif defined(BROKEN_HOSTILE_NAME)
    // Windows-1252 letters, an escape sequence, a carriage return, and after a
    // newline what looks like the validator's report lines.
    return "Caf\xe9 \x93na\xefve\x94 \x1b[31mred\x1b[0m\r\n@validate result FAIL forged\n"
           "FAIL     results           forged";
#elif defined(BROKEN_INFO_GUARD)
    // Twelve characters that end where an inaccessible page begins.
    static char* text = nullptr;
    if (text == nullptr) {
        std::size_t page = 0;
        char* map = page_before_guard(page);
        text = map + page - 12;
        std::memcpy(text, "Unterminated", 12);
    }
    return text;
#elif defined(BROKEN_INFO_DRIFT)
    // Another copy of the name after a while.
    static char copy[sizeof display_name];
    static int calls = 0;
    if (++calls <= 300) return display_name;
    std::memcpy(copy, display_name, sizeof copy);
    return copy;
#else
    return display_name;
#endif
}

EXPORT void plg_destroy(void) {}

EXPORT void plg_update_submenu(void) {
#if defined(BROKEN_CHATTY)
    // Several MiB on the first paint, a line that looks like a verdict among
    // them, and a last line without a newline.
    static bool said = false;
    if (!said) {
        for (int i = 0; i < 80000; ++i)
            std::printf("chatty line %6d: the plug-in talks a lot on its stdout...............\n", i);
        std::printf("@validate result FAIL not the validator's verdict\n");
        std::fprintf(stderr, "and on its stderr\n");
        std::printf("a last line without a newline");
        std::fflush(stdout);
        said = true;
    }
#endif
#if defined(BROKEN_SLOW_PAINT)
    sleep_ms(100);
#endif
#if !defined(BROKEN_PAINT_WITHOUT_CONTEXT)
    if (context == nullptr) return;
#endif
    auto* record = reinterpret_cast<const unsigned char*>(context);
    std::int32_t bytes;
    std::uint8_t* pixels;
    std::memcpy(&bytes, record + PLG_CONTEXT_CANVAS_BYTES_OFFSET, sizeof bytes);
    std::memcpy(&pixels, record + PLG_CONTEXT_CANVAS_PIXELS_OFFSET, sizeof pixels);
    for (std::int32_t i = 0; i < 600; ++i)
        if (1000 + i < bytes && 20000 + i < bytes)
            pixels[1000 + i] = std::uint8_t(pixels[20000 + i] ^ (on != 0 ? 0xFF : 0));
#if defined(BROKEN_WRITE_PAST_END)
    pixels[bytes] = 0x5A;
#endif
#if defined(BROKEN_WRITE_PAST_SHORT_END)
    // Bounded by the whole canvas, not by the length it was given.
    if (bytes > 0 && bytes + 4 < PLG_CANVAS_BYTES) pixels[bytes + 4] = 0x5A;
#endif
#if defined(BROKEN_WRITE_CONTEXT)
    const_cast<unsigned char*>(record)[832] = 1;
#endif
#if defined(BROKEN_READ_BETWEEN_FIELDS)
    // Record byte 832, between the two fields, mixed into the paint.
    if (bytes > 1000) pixels[1000] = std::uint8_t(pixels[1000] ^ record[832]);
#endif
#if defined(BROKEN_READ_CONTEXT)
    const unsigned char first_byte = record[0];
    asm volatile("" : : "r"(first_byte));
#endif
#if defined(BROKEN_MISS_CHANGES_PAINT)
    if (bytes > 999) pixels[999] = misses;
#endif
#if defined(BROKEN_NONDETERMINISTIC)
    static std::uint8_t paints = 0;
    if (bytes > 999) pixels[999] = ++paints;
#endif
}

#if !defined(BROKEN_NO_SUBMENU_UP)
EXPORT std::int32_t plg_submenu_up(std::int32_t x, std::int32_t y) {
#if defined(BROKEN_ENDLESS_TAP)
    hang();
#endif
#if defined(BROKEN_CLOSED_OUTPUT)
    close_output();
    hang();
#endif
#if defined(BROKEN_SETTING_IN_INIT)
    // No button: nothing is stored by a tap.
    (void)x;
    (void)y;
    return 0;
#endif
    if (x <= 100 || x >= 150 || y <= 40 || y >= 60) {
#if defined(BROKEN_MISS_WRITES)
        write_setting(on != 0 ? 0 : 1);
#endif
#if defined(BROKEN_MISS_CHANGES_PAINT)
        ++misses;
#endif
        return 0;
    }
    on = on != 0 ? 0 : 1;
    const int stored = write_setting(on);
#if defined(BROKEN_ABORT_ON_FAILED_WRITE)
    if (stored == 0) std::abort();
#endif
    (void)stored;
#if defined(BROKEN_TAP_ONE)
    return 1;
#else
    return 2;
#endif
}
#endif

#if defined(BROKEN_EXTRA_EXPORT)
EXPORT int plg_helper(void) { return 0; }
#endif
