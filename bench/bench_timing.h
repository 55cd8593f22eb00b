// Timing helpers shared by the benchmark programs.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The median of the values that are not negative (a negative value marks a
// failed run); -1 when none is left.
inline double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a program (found on PATH) to its end; true when it exited with 0.
inline bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// CPU seconds the whole process has used.
inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Stats {
    double median, worst;  // ms
};

// Runs `fn` `runs` times (at least once) and times each run.
template <typename Fn>
Stats timeRuns(int runs, Fn fn) {
    std::vector<double> ms;
    for (int i = 0; i < std::max(1, runs); ++i) {
        auto t0 = Clock::now();
        fn();
        ms.push_back(msSince(t0));
    }
    return {median(ms), *std::max_element(ms.begin(), ms.end())};
}

}  // namespace bench
