// The report channel: where a check's child writes its notes and verdict,
// apart from the plug-in's own output, which can neither fill nor garble it.
// The channel is named on the child's command line, never in its
// environment: run_child adds report_option and a description of the channel
// (a descriptor or handle number and a secret token) after its arguments.
// The child hands that value to adopt_report_channel before it loads any
// plug-in, which also blanks it in the process's command line. The
// description's parsing is report_channel.cpp's; opening what it numbers is
// the platform's (child_posix.cpp, child_windows.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace validate {

// Lines start with report_prefix; what follows is escaped with
// report_escape, so that no byte of the plug-in's (a newline in its name)
// can end a line early and start a forged one.
inline constexpr const char report_prefix[] = "@validate ";
// Backslash, newline and carriage return as \\, \n and \r; report_unescape
// undoes it.
std::string report_escape(const std::string& text);
std::string report_unescape(const std::string& text);

inline constexpr const char report_option[] = "--report-channel";
void adopt_report_channel(char* description);

// In a child of run_child: its report channel, opened for writing, or null
// when it was started otherwise. Also ends the child at once when the process
// that started it has already gone, and has it killed when it goes later.
std::FILE* report_channel();
// The report channel, or stdout for a check run by hand.
std::FILE* report_stream();
// The secret token of the channel adopted; empty when none was.
const std::string& report_token();
// The platform's part: blanks text where the process's command line is kept
// apart from argv (on Windows, GetCommandLineW's copy); nothing on POSIX.
void forget_in_command_line(const std::string& text);
// The number the adopted description gave; false when none was adopted.
bool adopted_channel(unsigned long long& number);
// A new secret token: hard to guess for code that does not read this
// process's memory.
std::string new_report_token();

// Notes printed by a child before each step of a check and each call into
// the plug-in, so that the validator can say where a crash or a hang
// happened. Off, they go nowhere: a check run in the validator's own process.
class notes {
  public:
    explicit notes(bool on = true) : on_(on) {}
    void step(const std::string& what) const { note("step ", what); }
    void call(const std::string& what) const { note("call ", what); }
    // How slow an entry point's slow calls were so far: "NAME CALLS MS".
    void slow(const std::string& what) const { note("slow ", what); }

  private:
    void note(const char* kind, const std::string& what) const;
    bool on_;
};

} // namespace validate
