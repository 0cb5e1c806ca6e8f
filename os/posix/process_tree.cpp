// The processes below one, found in /proc, and their end: what validate's
// checks and plghost run leave of a plug-in's processes.
#include "os/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    pid_t pid = 0, parent = 0, group = 0, session = 0;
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
        // "PID (NAME) STATE PPID PGRP SESSION ...": the name may hold
        // anything, ")" too.
        const char* close = std::strrchr(text, ')');
        process_entry p;
        long parent = 0, group = 0, session = 0;
        if (close == nullptr ||
            std::sscanf(close + 1, " %c %ld %ld %ld", &p.state, &parent, &group, &session) != 4)
            continue;
        p.pid = pid_t(pid);
        p.parent = pid_t(parent);
        p.group = pid_t(group);
        p.session = pid_t(session);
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

bool alive(const process_entry& p) {
    return p.state != 'Z' && p.state != 'X';
}

// The processes below root in table, and those that carry mark, root aside.
std::set<pid_t> found_below(const std::vector<process_entry>& table, pid_t root, const std::string& mark) {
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
            if (alive(p) && below.count(p.pid) == 0 && carries_mark(p.pid, mark)) below.insert(p.pid);
    below.erase(root);
    return below;
}

// The groups and sessions that what was found made for itself. A session
// holds only what its leader started, so each process of one is found too;
// a group may hold a process from elsewhere of the same session, and is
// killed whole only while none does. Root's own never: plghost is in them.
struct found_groups {
    pid_t own_group = 0, own_session = 0;
    std::set<pid_t> groups; // kept from pass to pass: new members join them
    std::set<pid_t> sessions;

    void add_sessions(const std::vector<process_entry>& table, std::set<pid_t>& below) {
        for (const process_entry& p : table)
            if (below.count(p.pid) != 0 && p.session != own_session && p.session > 1)
                sessions.insert(p.session);
        for (const process_entry& p : table)
            if (sessions.count(p.session) != 0) below.insert(p.pid);
        for (const process_entry& p : table)
            if (below.count(p.pid) != 0 && p.group != own_group && p.group > 1) groups.insert(p.group);
    }
    // Groups that held a process none of the tables showed running: each
    // counts once as one process killed.
    std::set<pid_t> unseen;

    // Kills each group none of whose processes is from elsewhere; true when
    // one still had a process.
    bool kill_whole(const std::vector<process_entry>& table, const std::set<pid_t>& below,
                    const std::set<pid_t>& killed) {
        bool hit = false;
        for (const pid_t g : groups) {
            const auto in = [g](const process_entry& p) { return p.group == g; };
            // A zombie is from nowhere: it ran its course (and a mark is
            // not looked for in one).
            const bool whole = std::none_of(table.begin(), table.end(), [&](const process_entry& p) {
                return in(p) && alive(p) && below.count(p.pid) == 0;
            });
            if (!whole || ::kill(-g, SIGKILL) != 0) continue;
            hit = true;
            // Only processes that ended by themselves shown, or none.
            if (std::none_of(table.begin(), table.end(), [&](const process_entry& p) {
                    return in(p) && (alive(p) || killed.count(p.pid) != 0);
                }))
                unseen.insert(g);
        }
        return hit;
    }
};

} // namespace

sweep_result kill_descendants(pid_t root, const std::string& mark) {
    std::set<pid_t> killed;
    found_groups found{::getpgid(root), ::getsid(root), {}, {}, {}};
    // Below a subreaper a process that ended stays a zombie of root's until
    // reaped, so a pass that finds nothing found everything: nothing forked
    // meanwhile unseen. Found by their mark, processes that ended are init's,
    // gone at once: then three passes in a row must find nothing.
    const int quiet_needed = mark.empty() ? 1 : 3;
    int quiet = 0;
    for (int pass = 0; pass < sweep_passes; ++pass) {
        const std::vector<process_entry> table = process_table();
        std::set<pid_t> below = found_below(table, root, mark);
        found.add_sessions(table, below);
        // A group's members that forked after the table was read go with it.
        const bool group_left = found.kill_whole(table, below, killed);
        quiet = below.empty() && !group_left ? quiet + 1 : 0;
        if (quiet == quiet_needed) return {killed.size() + found.unseen.size(), false};
        if (quiet > 0) {
            ::usleep(1000);
            continue;
        }
        for (const process_entry& p : table) {
            if (below.count(p.pid) == 0 || !alive(p)) continue;
            ::kill(p.pid, SIGKILL);
            killed.insert(p.pid);
        }
        for (const process_entry& p : table)
            if (p.parent == root) ::waitpid(p.pid, nullptr, WNOHANG);
        ::usleep(1000);
    }
    return {killed.size() + found.unseen.size(), true};
}

} // namespace os
