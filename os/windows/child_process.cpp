// Child processes on Windows: CreateProcessW into a job object of its own,
// pipes read as they fill for run_child, and plghost.exe started again for
// run_apart.
#include "os/child_process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
#include "os/own_output.h"
#include "os/process_tree.h"
#include "os/windows/standard_handles.h"
#include "os/windows/win_text.h"

namespace os {

using win::system_message;
using win::upper;
using win::utf8;
using win::wide;

namespace {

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

// A job object that ends its processes when its last handle closes: when
// this process ends, however it ends.
class job_object {
  public:
    job_object() : job_(CreateJobObjectW(nullptr, nullptr)) {
        if (job_.get() == nullptr) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }
    void assign(HANDLE process) {
        in_ = job_.get() != nullptr && AssignProcessToJobObject(job_.get(), process);
    }
    // Its processes still running, but the one of id except.
    std::size_t running(DWORD except) const { return in_ ? running_in_job(job_.get(), except) : 0; }
    void end() const {
        if (in_) TerminateJobObject(job_.get(), 1);
    }

  private:
    handle job_;
    bool in_ = false;
};

// A started process and its main thread.
struct started_process {
    handle process, thread;
    DWORD id = 0;
};

// Starts line's program suspended, puts it in job, and lets it run; 0 or
// the system's error.
DWORD start_in_job(const wchar_t* program, std::wstring& line, DWORD flags, void* env,
                   STARTUPINFOW* startup, job_object& job, started_process& started) {
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | flags, env,
                        nullptr, startup, &info))
        return GetLastError();
    started.process = handle(info.hProcess);
    started.thread = handle(info.hThread);
    started.id = info.dwProcessId;
    job.assign(started.process.get());
    ResumeThread(started.thread.get());
    return 0;
}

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
    merge_environment(entries, extra, [](wchar_t c) { return win::upper(c); });
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::wstring out;
    for (const std::wstring& e : entries) out += e + L'\0';
    return out + L'\0';
}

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
           code == 0x80000001u || code == 0x80000002u || code == 0x80000003u || code == 0x80000004u;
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

// The child's handles: stdin on NUL, and three pipes (stdout, stderr and its
// channel), of which only the child's ends are inherited.
struct child_pipes {
    handle null_in;
    pipe_ends out, err, channel;
};

bool make_pipes(child_pipes& p, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (pipe_ends* e : {&p.out, &p.err, &p.channel}) {
        if (!CreatePipe(e->read.out(), e->write.out(), &inherit, 0)) {
            error = "CreatePipe: " + system_message(GetLastError());
            return false;
        }
        SetHandleInformation(e->read.get(), HANDLE_FLAG_INHERIT, 0);
    }
    p.null_in = handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
    return true;
}

// The command line: spec's words, then the channel's (its handle has the
// same value in the child).
std::wstring command_line(const child_spec& spec, HANDLE channel) {
    std::wstring line;
    for (const std::string& a : spec.argv) append_quoted(line, wide(a));
    if (spec.channel_args)
        for (const std::string& a :
             spec.channel_args(std::to_string(reinterpret_cast<std::uintptr_t>(channel))))
            append_quoted(line, wide(a));
    return line;
}

// Starts the child in job with its handles, and closes the child's ends here.
bool start_child(const child_spec& spec, child_pipes& p, job_object& job, started_process& child,
                 child_result& r) {
    std::wstring line = command_line(spec, p.channel.write.get());
    std::wstring env = environment_block(spec.extra_env);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = p.null_in.get();
    startup.StartupInfo.hStdOutput = p.out.write.get();
    startup.StartupInfo.hStdError = p.err.write.get();
    // The child inherits its handles and nothing else this process holds: a
    // child that writes to every handle it may hold would otherwise reach
    // this process's output (info's JSON) and whatever started plghost.
    std::vector<HANDLE> inherited;
    for (const HANDLE h : {p.null_in.get(), p.out.write.get(), p.err.write.get()})
        if (h != nullptr) inherited.push_back(h);
    if (spec.channel_args) inherited.push_back(p.channel.write.get());
    handle_list handles(inherited);
    if (!handles.ready()) {
        r.error = "cannot name the handles the child inherits: " + system_message(GetLastError());
        return false;
    }
    startup.lpAttributeList = handles.get();
    const DWORD failed = start_in_job(
        nullptr, line, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
        env.data(), &startup.StartupInfo, job, child);
    for (pipe_ends* e : {&p.out, &p.err, &p.channel}) e->write.reset();
    p.null_in.reset();
    if (failed != 0) r.error = spec.argv.front() + ": " + system_message(failed);
    return failed == 0;
}

using clock = std::chrono::steady_clock;
using deadline_time = std::chrono::time_point<clock, std::chrono::duration<double>>;

// Drains the pipes until the child ends, or the deadline (then the child and
// its job are ended); whether it timed out.
bool read_until_end(HANDLE process, stream (&streams)[3], deadline_time deadline,
                    const job_object& job) {
    const auto drain_all = [&] {
        bool moved = false;
        for (stream& s : streams) moved = drain(s.pipe.get(), s.sink) || moved;
        return moved;
    };
    bool timed_out = false;
    for (;;) {
        // No pause while the child talks: a pipe holds a few KiB, so a pause
        // after each drain would let a chatty child write only that much per
        // pause (5 ms here, a 15.6 ms tick on Windows, longer under load).
        const bool moved = drain_all();
        if (WaitForSingleObject(process, moved ? 0 : 5) != WAIT_TIMEOUT) break;
        if (clock::now() >= deadline) {
            timed_out = true;
            job.end();
            TerminateProcess(process, 1);
            // Ends at once, terminated; a bounded wait all the same.
            WaitForSingleObject(process, 5000);
            break;
        }
    }
    drain_all();
    return timed_out;
}

void set_end(DWORD code, bool timed_out, child_result& r) {
    if (timed_out) {
        r.how = child_result::end::timed_out;
    } else if (is_exception_code(code)) {
        r.how = child_result::end::signalled;
        r.code = static_cast<int>(code);
    } else {
        r.how = child_result::end::exited;
        r.code = static_cast<int>(code);
    }
}

} // namespace

child_result run_child(const child_spec& spec) {
    child_result r;
    child_pipes p;
    if (!make_pipes(p, r.error)) return r;
    // A job of its own, so that a timeout ends the child and what it started.
    job_object job;
    started_process child;
    const auto began = clock::now();
    if (!start_child(spec, p, job, child, r)) return r;
    // The end is the child's own, never the pipes' (which one of its
    // processes may hold), and what is in them then is all kept.
    stream streams[] = {{std::move(p.out.read), child_output(spec.out.head, spec.out.tail), &r.out},
                        {std::move(p.err.read), child_output(spec.err.head, spec.err.tail), &r.err},
                        {std::move(p.channel.read),
                         child_output(spec.channel.head, spec.channel.tail), &r.channel}};
    const deadline_time deadline = began + std::chrono::duration<double>(spec.timeout_seconds);
    const bool timed_out = read_until_end(child.process.get(), streams, deadline, job);
    // What it started goes with it; what still ran after a child that ended
    // by itself is counted first.
    if (!timed_out) r.leftovers = job.running(child.id);
    job.end();
    for (stream& s : streams) *s.text = s.sink.text();
    r.seconds = std::chrono::duration<double>(clock::now() - began).count();
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    set_end(code, timed_out, r);
    return r;
}

// A child of run_child dies with its job, when plghost ends.
void end_with_starter() {}
void keep_child() {}
void limit_address_space(unsigned long long) {}

// Wine runs a PE build's programs itself: none runs under an emulator.
std::vector<std::string> emulator_command() {
    return {};
}

// run_apart: plghost.exe started again with the same command line.
namespace {

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The variable by which the second plghost.exe of run_apart learns of its pipe.
constexpr wchar_t apart_variable[] = L"PLGHOST_APART_HANDLE";

// The names of made_once, handed to the second plghost.exe and to no other.
std::vector<std::wstring>& handed_names() {
    static std::vector<std::wstring> names;
    return names;
}

// Whether this is the second plghost.exe of run_apart.
bool second_apart() {
    wchar_t text[32];
    return GetEnvironmentVariableW(apart_variable, text, 32) - 1u < 31u;
}

// In the second plghost.exe: the pipe its status goes on, and its standard
// output and error as they were given.
HANDLE apart_said = nullptr;
HANDLE apart_out = nullptr, apart_err = nullptr;
bool apart_had_out = false, apart_had_err = false;

// Whether the standard output or error is still the one given: a trace
// written after the plug-in closed it went nowhere.
bool intact(int fd, DWORD which, HANDLE before) {
    return _get_osfhandle(fd) != -1 && GetStdHandle(which) == before &&
           GetFileType(before) != FILE_TYPE_UNKNOWN;
}

} // namespace

// plghost made the standard handle a copy of what it was given
// (os/plugin_output.cpp): that copy is the one the plug-in is to leave as it
// was.
void standard_handle_moved(int fd, void* now) {
    (fd == 1 ? apart_out : apart_err) = static_cast<HANDLE>(now);
}

namespace {

// The status, what the plug-in closed (bit 0 stdout, bit 1 stderr) or where
// plghost's own write failed (bit 2 stdout, bit 3 stderr), and that errno.
void say_apart(unsigned char status, unsigned char what, unsigned char error) {
    const unsigned char bytes[3] = {status, what, error};
    DWORD written = 0;
    WriteFile(apart_said, bytes, 3, &written, nullptr);
    CloseHandle(apart_said);
}

// plghost's own write failed on a handle the plug-in left as it was: its
// own fault, said to the first plghost.exe, and the end of this one: a
// closed pipe or a full disk. A process started without working handles
// (detached, as a plug-in may start plghost.exe) writes to nowhere, as
// Windows programs do.
void end_on_own_output_failure(int fd, int error) {
    const HANDLE given = fd == 1 ? apart_out : apart_err;
    if (!(fd == 1 ? apart_had_out : apart_had_err) || (error != EPIPE && error != ENOSPC)) return;
    if (!intact(fd, fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, given)) return;
    say_apart(own_output_status, fd == 1 ? 4 : 8,
              static_cast<unsigned char>(error > 0 && error < 256 ? error : 5));
    ExitProcess(own_output_status);
}

// The second plghost.exe: body, then its status on the pipe.
[[noreturn]] void run_body(const std::function<int()>& body) {
    wchar_t text[32];
    GetEnvironmentVariableW(apart_variable, text, 32);
    SetEnvironmentVariableW(apart_variable, nullptr);
    // An exception nobody handles ends the process with its code, as a
    // signal ends a POSIX one, rather than in Wine's debugger.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_with_exception_code);
    apart_said = reinterpret_cast<HANDLE>(std::wcstoull(text, nullptr, 10));
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    apart_out = out;
    apart_err = err;
    const bool had_out = GetFileType(out) != FILE_TYPE_UNKNOWN;
    const bool had_err = GetFileType(err) != FILE_TYPE_UNKNOWN;
    apart_had_out = had_out && _get_osfhandle(1) != -1;
    apart_had_err = had_err && _get_osfhandle(2) != -1;
    on_own_output_failure(end_on_own_output_failure);
    const unsigned char status = static_cast<unsigned char>(body());
    std::fflush(nullptr);
    say_apart(status,
              static_cast<unsigned char>(
                  (had_out && (!intact(1, STD_OUTPUT_HANDLE, apart_out) || std::ferror(stdout)) ? 1 : 0) |
                  (had_err && (!intact(2, STD_ERROR_HANDLE, apart_err) || std::ferror(stderr)) ? 2 : 0)),
              0);
    ExitProcess(status);
}

apart_end not_started(std::string how) {
    apart_end end;
    end.how = std::move(how);
    end.started = false;
    return end;
}

// The second plghost.exe started in job, with the pipe's write end named in
// its environment, and the names of made_once; 0 or the system's error.
DWORD start_second(HANDLE write_end, job_object& job, started_process& second) {
    SetEnvironmentVariableW(apart_variable,
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end)).c_str());
    std::fflush(nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = GetCommandLineW();
    const std::wstring self = wide(self_executable());
    const DWORD failed = start_in_job(self.c_str(), line, 0, nullptr, &startup, job, second);
    SetEnvironmentVariableW(apart_variable, nullptr);
    for (const std::wstring& name : handed_names()) _wputenv_s(name.c_str(), L"");
    return failed;
}

// The end as the second plghost.exe said it (said, n bytes of it) and its
// exit code tell it.
void read_apart_end(const unsigned char (&said)[3], DWORD n, DWORD code, apart_end& end) {
    const unsigned char status = said[0], lost = n == 3 ? said[1] & 3 : 0;
    const unsigned char own_failed = n == 3 ? said[1] >> 2 : 0;
    end.status = static_cast<int>(code);
    end.own = n == 3 && code == status;
    if (end.own && own_failed != 0) {
        end.own_output_fd = own_failed == 1 ? 1 : 2;
        end.own_output_error = said[2];
        return;
    }
    if (end.own && lost != 0)
        end.broke = lost == 3   ? "closed plghost's standard output and error"
                    : lost == 1 ? "closed plghost's standard output"
                                : "closed plghost's standard error";
    if (end.own) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    // Severity error: the system's codes (0xC...) and those a program
    // raises itself (0xE..., another compiler's C++ exception 0xE06D7363).
    const DWORD severity = code & 0xF0000000u;
    end.how = severity == 0xC0000000u || severity == 0xE0000000u
                  ? std::string("exception ") + hex
                  : "exit status " + std::to_string(code);
}

} // namespace

apart_end run_apart(const std::function<int()>& body) {
    if (second_apart()) run_body(body);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe_ends said_pipe;
    if (!CreatePipe(said_pipe.read.out(), said_pipe.write.out(), &inherit, 0))
        return not_started("cannot make a pipe: " + system_message(GetLastError()));
    SetHandleInformation(said_pipe.read.get(), HANDLE_FLAG_INHERIT, 0);
    // A job of its own, so that what the plug-in starts ends with the run.
    job_object job;
    started_process second;
    const DWORD failed = start_second(said_pipe.write.get(), job, second);
    said_pipe.write.reset();
    if (failed != 0)
        return not_started("cannot start " + self_executable() + ": " + system_message(failed));
    second.thread.reset();
    unsigned char said[3] = {0, 0, 0};
    DWORD n = 0;
    for (DWORD got = 0;
         n < 3 && ReadFile(said_pipe.read.get(), said + n, 3 - n, &got, nullptr) && got > 0;)
        n += got;
    said_pipe.read.reset();
    WaitForSingleObject(second.process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(second.process.get(), &code);
    second.process.reset();
    apart_end end;
    end.leftovers = job.running(second.id);
    job.end();
    read_apart_end(said, n, code, end);
    return end;
}

apart_value made_once(const char* name, const std::function<std::string()>& make) {
    const std::wstring variable = wide(name);
    if (second_apart()) {
        // The first plghost.exe's, and for none that the plug-in starts.
        std::vector<wchar_t> text(32768);
        const DWORD n = GetEnvironmentVariableW(variable.c_str(), text.data(), DWORD(text.size()));
        _wputenv_s(variable.c_str(), L"");
        if (n > 0 && n < text.size()) return {utf8(std::wstring(text.data(), n)), false};
    }
    apart_value made{make(), true};
    if (!made.value.empty()) {
        _wputenv_s(variable.c_str(), wide(made.value).c_str());
        handed_names().push_back(variable);
    }
    return made;
}

} // namespace os
