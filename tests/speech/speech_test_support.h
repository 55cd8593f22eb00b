// Helpers shared by the speech tests: a backend that writes down what it is
// asked, a detector the test steers, and child processes (speech-dispatcher,
// D-Bus daemons, fake applications) that the test starts and always stops.
#pragma once

#include "support/scoped_env.h"
#include "speech/speech_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace speechtest {

// A speech backend that writes down every call, in order, and answers as the
// test scripts it.

// Kept apart from the backend because the output owns the backend.
struct BackendLog {
    // "stop", "say!:text" for interrupting text, "say:text" otherwise.
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;  // the thread of each call
    int availableAsked = 0;
    // Scripted answers, used up front first; true once a list runs out.
    std::deque<bool> sayAnswers, stopAnswers, availableAnswers;
};

class RecordingBackend : public SpeechBackend {
public:
    explicit RecordingBackend(std::shared_ptr<BackendLog> log) : log_(std::move(log)) {}

    bool say(const std::string& utf8, bool interrupt) override {
        record((interrupt ? "say!:" : "say:") + utf8);
        return next(log_->sayAnswers);
    }
    bool stop() override {
        record("stop");
        return next(log_->stopAnswers);
    }
    bool available() override {
        ++log_->availableAsked;
        return next(log_->availableAnswers);
    }

private:
    void record(std::string call) {
        log_->calls.push_back(std::move(call));
        log_->threads.push_back(std::this_thread::get_id());
    }
    static bool next(std::deque<bool>& answers) {
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::shared_ptr<BackendLog> log_;
};

// A detector whose answer the test sets; counts how often it was asked.  Its
// clock stands still, so a cached answer lasts until the output forgets it,
// however slowly the test runs.
struct ScriptedScreenReader {
    bool running = true;
    int probes = 0;
    ScreenReaderDetector detector() {
        return ScreenReaderDetector(
            [this] {
                ++probes;
                return running;
            },
            [] { return ScreenReaderDetector::Clock::time_point{}; });
    }
};

// Polls `condition` until it holds or a generous deadline passes.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The first executable `name` on $PATH, or "".
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string candidate = dirs.substr(start, colon - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return {};
}

// A program the test started, stopped (SIGTERM, then SIGKILL if it lingers)
// when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // `env` is the child's whole environment; its output goes to `logFile`.
    bool start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& logFile) {
        stop();
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const int rc = posix_spawn(&pid_, args[0], &files, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }

    // False once it has exited (and then it is collected).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Sets (or, with null, removes) an environment variable for one scope.
using testsupport::ScopedEnv;

}  // namespace speechtest
