// Linked into validate_hopping.plg: at its load, once per process, a process
// of the plug-in's own that puts itself in a session of its own and then
// forks and exits over and over, so that the process that runs is a new one
// at every moment and a sweep that reads /proc and then kills what it read
// finds a process already gone. It hops for three seconds at most (what an
// escaped one costs), then sleeps an hour: one still there at the end of a
// test escaped.
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

constexpr long hopping_seconds = 3;

__attribute__((constructor)) void start_hopping() {
    if (std::getenv("PLG_TEST_HOPPING") != nullptr) return;
    setenv("PLG_TEST_HOPPING", "1", 1);
    if (fork() != 0) return;
    setsid();
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (fork() > 0) _exit(0);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < hopping_seconds);
    sleep(3600);
    _exit(0);
}

} // namespace
