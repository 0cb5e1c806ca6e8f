// Child processes with a time limit and a report channel of their own:
// CreateProcessW, a job object and pipes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "os/process_tree.h"
#include "os/windows/win_text.h"
#include "validator/child_common.h"
#include "validator/children.h"
#include "validator/fault_watch.h"
#include "validator/report_channel.h"
#include "validator/surface.h"

namespace validate {

using win::system_message;
using win::wide;

namespace {

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal unless they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

wchar_t upper(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

std::wstring upper(std::wstring s) {
    for (wchar_t& c : s) c = upper(c);
    return s;
}

// This process's environment with the extra entries in place of any of the
// same name (names compare without case, as Windows does), sorted as
// CreateProcess expects.
std::wstring environment_block(const std::vector<std::string>& extra_env) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* e = block; *e != 0; e += std::wcslen(e) + 1) entries.emplace_back(e);
        FreeEnvironmentStringsW(block);
    }
    std::vector<std::wstring> extra;
    for (const std::string& e : extra_env) extra.push_back(wide(e));
    merge_environment(entries, extra, [](wchar_t c) { return upper(c); });
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::wstring out;
    for (const std::wstring& e : entries) out += e + L'\0';
    return out + L'\0';
}

// A handle, closed with its owner.
class handle {
  public:
    handle() = default;
    explicit handle(HANDLE v) : h_(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    handle(handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    handle& operator=(handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    HANDLE get() const { return h_; }
    // For a call that fills in a handle: the old one is closed first.
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// A pipe's two ends.
struct pipe_ends {
    handle read, write;
};

// One of the child's outputs, drained into its sink as it fills; text is
// where the sink's text goes at the end.
struct stream {
    handle pipe;
    child_output sink;
    std::string* text;
};

// Moves what the pipe holds now into sink, without waiting for more; whether
// there was anything.
bool drain(HANDLE pipe, child_output& sink) {
    bool moved = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return moved;
        char buffer[65536];
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) ||
            n == 0)
            return moved;
        sink.add(buffer, n);
        moved = true;
    }
}

// Exit codes that are exception codes (errors and the debugging warnings)
// end a process the way a signal ends one on POSIX.
// Codes a program raises itself with severity error (0xE...), such as
// another compiler's C++ exception, count too.
bool is_exception_code(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u || (code & 0xF0000000u) == 0xE0000000u ||
           code == 0x80000001u || code == 0x80000002u || code == 0x80000003u ||
           code == 0x80000004u;
}

// A process attribute list naming the only handles a child inherits. The
// handles must stay open until the child is created.
class handle_list {
public:
    explicit handle_list(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return;
        ready_ = true;
    }
    ~handle_list() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    handle_list(const handle_list&) = delete;
    handle_list& operator=(const handle_list&) = delete;
    bool ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ready_ = false;
};

} // namespace


child_outcome run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env, double timeout_seconds) {
    child_outcome outcome;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe_ends out, err, report;
    for (pipe_ends* p : {&out, &err, &report}) {
        if (!CreatePipe(p->read.out(), p->write.out(), &inherit, 0)) {
            outcome.error = "CreatePipe: " + system_message(GetLastError());
            return outcome;
        }
        // Only the child's ends are inherited; the report channel's handle
        // has the same value there.
        SetHandleInformation(p->read.get(), HANDLE_FLAG_INHERIT, 0);
    }
    handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));

    std::wstring line;
    append_quoted(line, wide(program));
    for (const std::string& a : args) append_quoted(line, wide(a));
    // The report channel's handle (the same value in the child) on the
    // command line, not in the environment, with the token its closing
    // record must carry.
    outcome.token = new_report_token();
    append_quoted(line, wide(report_option));
    append_quoted(line, wide(std::to_string(reinterpret_cast<std::uintptr_t>(report.write.get())) + ":" +
                             outcome.token));
    std::wstring env = environment_block(extra_env);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    PROCESS_INFORMATION info{};
    // A job of its own, so that a timeout ends the child and the plug-in's
    // processes; suspended until it is in the job. The job goes, with its
    // processes, when its last handle closes: when this process ends, however
    // it ends.
    handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // The child inherits its four handles and nothing else this process
    // holds: a plug-in there that writes to every handle it may hold would
    // otherwise reach this process's output (info's JSON) and whatever
    // started the validator handed it.
    std::vector<HANDLE> inherited;
    for (const HANDLE h : {null_in.get(), out.write.get(), err.write.get(), report.write.get()})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) inherited.push_back(h);
    handle_list handles(inherited);
    if (!handles.ready()) {
        outcome.error = "cannot name the handles the child inherits: " +
                        system_message(GetLastError());
        return outcome;
    }
    startup.lpAttributeList = handles.get();
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                            EXTENDED_STARTUPINFO_PRESENT,
                        env.data(), nullptr, &startup.StartupInfo, &info)) {
        outcome.error = program + ": " + system_message(GetLastError());
        return outcome;
    }
    handle process(info.hProcess), thread(info.hThread);
    const bool in_job = job.get() != nullptr && AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    out.write.reset();
    err.write.reset();
    report.write.reset();
    null_in.reset();

    // The pipes are read as they fill, so that a talkative child never blocks
    // on a full pipe; the end is the child's own, never the pipes' (which one
    // of the plug-in's processes may hold), and what is in them then is all kept.
    const auto deadline = start + std::chrono::duration<double>(timeout_seconds);
    bool timed_out = false;
    stream streams[] = {{std::move(out.read), output_sink(), &outcome.out},
                        {std::move(err.read), output_sink(), &outcome.err},
                        {std::move(report.read), report_sink(), &outcome.report}};
    const auto drain_all = [&] {
        bool moved = false;
        for (stream& s : streams) moved = drain(s.pipe.get(), s.sink) || moved;
        return moved;
    };
    for (;;) {
        // No pause while the child talks: a pipe holds a few KiB, so a pause
        // after each drain would let a chatty child write only that much per
        // pause (5 ms here, a 15.6 ms tick on Windows, longer under load).
        const bool moved = drain_all();
        if (WaitForSingleObject(process.get(), moved ? 0 : 5) != WAIT_TIMEOUT) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            if (in_job) TerminateJobObject(job.get(), 1);
            TerminateProcess(process.get(), 1);
            // Ends at once, terminated; a bounded wait all the same.
            WaitForSingleObject(process.get(), 5000);
            break;
        }
    }
    drain_all();
    // The plug-in's processes go with it; those still running after a child
    // that ended by itself are counted first.
    if (in_job) {
        if (!timed_out) outcome.leftovers = os::running_in_job(job.get(), info.dwProcessId);
        TerminateJobObject(job.get(), 1);
    }
    for (stream& s : streams) *s.text = s.sink.text();
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    if (timed_out) {
        outcome.how = child_outcome::end::timed_out;
    } else if (is_exception_code(code)) {
        outcome.how = child_outcome::end::signalled;
        outcome.code = static_cast<int>(code);
    } else {
        outcome.how = child_outcome::end::exited;
        outcome.code = static_cast<int>(code);
    }
    return outcome;
}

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
