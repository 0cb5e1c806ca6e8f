// The report channel's lines, and its description as a child of run_child
// receives it on its command line, "NUMBER:TOKEN", the same on every
// platform; opening the descriptor or handle it numbers is the platform's
// (child_posix.cpp, child_windows.cpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "validator/report_channel.h"

namespace validate {

std::string report_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == 0)
            out += "\\0";
        else
            out += c;
    }
    return out;
}

std::string report_unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
    }
    return out;
}

std::FILE* report_stream() {
    // Run by hand, a check reports on stdout.
    static std::FILE* const stream = [] {
        std::FILE* channel = report_channel();
        return channel != nullptr ? channel : stdout;
    }();
    return stream;
}

void notes::note(const char* kind, const std::string& what) const {
    if (!on_) return;
    std::FILE* out = report_stream();
    std::fputs(report_prefix, out);
    std::fputs(kind, out);
    const std::string line = report_escape(what);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

namespace {

std::string adopted_token;
unsigned long long adopted_number = 0;
bool adopted = false;

} // namespace

// The number the description gave, for the platform's report_channel.
bool adopted_channel(unsigned long long& number) {
    number = adopted_number;
    return adopted;
}

void adopt_report_channel(char* description) {
    const std::string text = description;
    // A plug-in reading the process's command line (/proc/self/cmdline)
    // finds it blanked; its memory holds it still.
    std::memset(description, 'x', text.size());
    forget_in_command_line(text);
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return;
    char* end = nullptr;
    const std::string number = text.substr(0, colon);
    const unsigned long long value = std::strtoull(number.c_str(), &end, 10);
    if (*end != 0) return;
    adopted_number = value;
    adopted_token = text.substr(colon + 1);
    adopted = true;
}

const std::string& report_token() {
    return adopted_token;
}

std::string new_report_token() {
    std::random_device device;
    // Some standard libraries' random_device is a fixed sequence: the clock
    // is mixed in too.
    std::seed_seq seed{device(), device(), device(), device(),
                       unsigned(std::chrono::steady_clock::now().time_since_epoch().count()),
                       unsigned(std::chrono::system_clock::now().time_since_epoch().count())};
    std::mt19937_64 mix(seed);
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(mix()),
                  static_cast<unsigned long long>(mix()));
    return text;
}

} // namespace validate
