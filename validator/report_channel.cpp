// The report channel's description as a child of run_child receives it on
// its command line, "NUMBER:TOKEN", the same on every platform; opening the
// descriptor or handle it numbers is the platform's (child_posix.cpp,
// child_windows.cpp).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "validator/process.h"

namespace os {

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

} // namespace os
