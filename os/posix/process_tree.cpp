// The processes below one, found in /proc, and their end: what validate's
// checks and plghost run leave of a plug-in's processes.
#include "os/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace os {

namespace {

struct process_entry {
    pid_t pid = 0, parent = 0;
    char state = 0; // as /proc/PID/stat has it: 'Z' a zombie, 'X' dead
};

// Every process this one can see, with its parent.
std::vector<process_entry> process_table() {
    std::vector<process_entry> table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return table;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != 0) continue;
        char path[64], text[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        // "PID (NAME) STATE PPID ...": the name may hold anything, ")" too.
        const char* close = std::strrchr(text, ')');
        process_entry p;
        long parent = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld", &p.state, &parent) != 2) continue;
        p.pid = pid_t(pid);
        p.parent = pid_t(parent);
        table.push_back(p);
    }
    closedir(proc);
    return table;
}

// Whether the environment of process pid, one of this user's, holds the
// entry mark ("NAME=value"). Read in pieces, no more than an environment can
// hold, whatever the file's size.
bool carries_mark(pid_t pid, const std::string& mark) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld", long(pid));
    struct stat owner {};
    if (::stat(path, &owner) != 0 || owner.st_uid != ::getuid()) return false;
    std::snprintf(path, sizeof path, "/proc/%ld/environ", long(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Entries end with a NUL; the first has none before it.
    const std::string needle = std::string(1, '\0') + mark + '\0';
    std::string window(1, '\0');
    constexpr std::size_t limit = 8u << 20;
    std::size_t total = 0;
    bool found = false;
    char buffer[16384];
    while (!found && total < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += std::size_t(n);
        window.append(buffer, std::size_t(n));
        found = window.find(needle) != std::string::npos;
        // What a match across the next piece's start needs.
        if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
    }
    ::close(fd);
    return found;
}

} // namespace

std::size_t kill_descendants(pid_t root, const std::string& mark) {
    std::set<pid_t> killed;
    for (int round = 0; round < 1000; ++round) {
        const std::vector<process_entry> table = process_table();
        std::set<pid_t> below{root};
        bool grew = true;
        while (grew) {
            grew = false;
            for (const process_entry& p : table)
                if (below.count(p.parent) != 0 && below.insert(p.pid).second) grew = true;
        }
        // Marked zombies are not: init, their parent now, reaps them.
        if (!mark.empty())
            for (const process_entry& p : table)
                if (p.state != 'Z' && p.state != 'X' && below.count(p.pid) == 0 && carries_mark(p.pid, mark))
                    below.insert(p.pid);
        below.erase(root);
        if (below.empty()) break;
        for (const process_entry& p : table) {
            if (below.count(p.pid) == 0) continue;
            if (p.state != 'Z' && p.state != 'X') {
                ::kill(p.pid, SIGKILL);
                killed.insert(p.pid);
            }
        }
        for (const process_entry& p : table)
            if (p.parent == root) ::waitpid(p.pid, nullptr, WNOHANG);
        ::usleep(1000);
    }
    return killed.size();
}

} // namespace os
