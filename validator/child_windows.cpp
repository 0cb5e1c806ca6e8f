// A check's child on Windows: its report channel adopted, and a crash ended
// with its exception code, its place said first. Starting it and reading it
// is os::run_child's.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "os/windows/win_text.h"
#include "validator/children.h"
#include "validator/fault_watch.h"
#include "validator/report_channel.h"
#include "validator/surface.h"

namespace validate {

using os::win::wide;

std::FILE* report_channel() {
    // A child of run_child dies with its job, when the validator ends.
    unsigned long long value = 0;
    if (!adopted_channel(value) || value == 0) return nullptr;
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) return nullptr;
    // Not for what the child starts.
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

// GetCommandLineW's copy of the command line is apart from argv.
void forget_in_command_line(const std::string& text) {
    const std::wstring w = wide(text);
    wchar_t* line = GetCommandLineW();
    if (w.empty() || line == nullptr) return;
    for (wchar_t* at = std::wcsstr(line, w.c_str()); at != nullptr; at = std::wcsstr(at, w.c_str()))
        for (std::size_t i = 0; i < w.size(); ++i) *at++ = L'x';
}

// An exception code's name, "access violation (0xC0000005)".
std::string signal_name(int signal) {
    static const struct {
        DWORD code;
        const char* name;
    } names[] = {
        {0xC0000005u, "access violation"},
        {0xC0000006u, "in-page error"},
        {0xC000001Du, "illegal instruction"},
        {0xC0000025u, "noncontinuable exception"},
        {0xC000008Cu, "array bounds exceeded"},
        {0xC000008Du, "floating-point denormal operand"},
        {0xC000008Eu, "floating-point divide by zero"},
        {0xC0000090u, "floating-point invalid operation"},
        {0xC0000091u, "floating-point overflow"},
        {0xC0000094u, "integer divide by zero"},
        {0xC0000095u, "integer overflow"},
        {0xC0000096u, "privileged instruction"},
        {0xC00000FDu, "stack overflow"},
        {0xC0000135u, "DLL not found"},
        {0xC0000139u, "entry point not found"},
        {0xC0000142u, "DLL initialization failed"},
        {0xC000013Au, "Ctrl+C exit"},
        {0xC0000374u, "heap corruption"},
        {0xC0000409u, "abort or fast fail"},
        {0xE06D7363u, "a C++ exception of another compiler"},
        {0x80000001u, "guard page violation"},
        {0x80000002u, "datatype misalignment"},
        {0x80000003u, "breakpoint"},
        {0x80000004u, "single step"},
    };
    const auto code = static_cast<DWORD>(signal);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    for (const auto& n : names)
        if (n.code == code) return std::string(n.name) + " (" + hex + ")";
    return std::string("exception ") + hex;
}

namespace {

std::FILE* fault_report = nullptr;

// The exception code becomes the exit code, as a signal ends a POSIX process;
// left alone, Wine would start its debugger and the child would hang.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* e) {
    // An access violation's place, said first: what it read or wrote, and
    // where (fault_watch.h); else a record's or a canvas's address above
    // 4 GiB cut to 32 bits.
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
        const ULONG_PTR kind = r->ExceptionInformation[0];
        const access how = kind == 0 ? access::read : kind == 1 ? access::write : access::unknown;
        const ULONG_PTR at = r->ExceptionInformation[1];
        char text[240];
        if (fault_report != nullptr &&
            (fault_text(reinterpret_cast<const void*>(at), how, text, sizeof text) > 0 ||
             truncated_pointer(std::uintptr_t(at), text, sizeof text))) {
            std::fprintf(fault_report, "\n%sfault %s\n", report_prefix, text);
            std::fflush(fault_report);
        }
    }
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort() in this C runtime exits with status 3, which tells nothing; the
// code of the newer runtime's abort (a fast fail) says it.
void end_on_abort(int) {
    TerminateProcess(GetCurrentProcess(), 0xC0000409u);
}

} // namespace

// The exception filter of prepare_child says where an access violation lay.
void watch_faults(std::FILE* report) {
    fault_report = report;
}

void prepare_child() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_exception_code);
    std::signal(SIGABRT, end_on_abort);
}

} // namespace validate
