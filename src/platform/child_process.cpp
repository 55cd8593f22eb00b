#include "platform/child_process.h"

#include "platform/legacy_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the abort flag.
constexpr int kAbortPollMs = 20;
// What one look at a pipe reads at most, so that a child that writes
// without end cannot keep the runner from its flag and its deadline.
constexpr size_t kDrainBytes = 1024 * 1024;

std::string reason(int errorNumber) { return std::generic_category().message(errorNumber); }

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A close-on-exec pipe whose ends are above the standard descriptors, so
// that moving the write end onto 1 or 2 in the child is a real dup2 (which
// clears close-on-exec) even when the player runs with a standard stream
// closed.
bool makePipe(Fd& readEnd, Fd& writeEnd, int& errorNumber) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        errorNumber = errno;
        return false;
    }
    for (int& fd : fds) {
        if (fd > 2) continue;
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
    if (readEnd.get() < 0 || writeEnd.get() < 0) {
        errorNumber = errno;
        return false;
    }
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    return true;
}

// The player's environment with `extra` laid over it.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The child started, or why it could not be.
struct Spawn {
    pid_t child = -1;
    int errorNumber = 0;
    std::string error;
};

// `out` and `err` are the child's standard output and error; -1 gives it
// /dev/null.  The caller closes its copies of them.
Spawn spawnChild(const std::vector<std::string>& argv, const ChildProcessOptions& options, int out, int err,
                 bool newSession) {
    Spawn s;
    auto fail = [&s](const std::string& what, int errorNumber) {
        s.errorNumber = errorNumber;
        s.error = what + ": " + reason(errorNumber);
        return s;
    };
    if (argv.empty() || argv[0].empty()) return fail("(no program)", EINVAL);
    if (!options.workingDirectory.empty()) {
        // Checked here: a failed chdir in the child would read as a
        // missing program.
        std::error_code ec;
        if (!std::filesystem::is_directory(options.workingDirectory, ec))
            return fail(options.workingDirectory, ec ? ec.value() : ENOTDIR);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Everything else goes, close-on-exec or not (libraries and the
    // single-instance hand-over leave some open across exec).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;  // its own group, led by itself
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<std::string> env = childEnvironment(options.environment);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    // glibc reports a failed exec (missing program, no permission) here,
    // not as an exit status of the child.
    const int rc = posix_spawnp(&s.child, argv[0].c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        s.child = -1;
        return fail(argv[0], rc);
    }
    return s;
}

// One output pipe of a running child.
struct Stream {
    Fd fd;
    std::string bytes;
    bool cut = false;
    size_t keep = 0;  // bytes kept; a little more, so a character on the cap is whole

    // Reads what is there now (up to kDrainBytes); false once the pipe is
    // closed (or broken).
    bool drain() {
        char buffer[16384];
        for (size_t taken = 0; taken < kDrainBytes; taken += sizeof buffer) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                const size_t room = keep - std::min(keep, bytes.size());
                bytes.append(buffer, std::min(size_t(n), room));
                if (size_t(n) > room) cut = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            fd.reset();
            return false;
        }
        return true;
    }
};

// Valid UTF-8 of at most `max` bytes, ending on a character boundary.
std::string finished(const Stream& s, size_t max, bool& cut) {
    std::string text = repairedUtf8(s.bytes);
    cut = s.cut;
    if (text.size() > max) {
        size_t n = max;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
        cut = true;
    }
    return text;
}

bool aborted(const ChildProcessOptions& options) { return options.abort && options.abort->load(); }

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until the child has ended, leaving it unreaped, for at most `ms`.
bool endsWithin(pid_t child, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Blocks until the child has ended and reaps it; its wait status.
int reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// SIGTERM to the child's group, SIGKILL to whatever of it is left
// `graceMs` later (also what it started and left behind), then reaps it.
// The child is reaped last, so the group's number cannot have gone to
// another process while it is being signalled.
void endGroup(pid_t child, int graceMs) {
    ::kill(-child, SIGTERM);
    endsWithin(child, graceMs);
    ::kill(-child, SIGKILL);
    reap(child);
}

}  // namespace

ChildResult runChildProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options) {
    ChildResult result;
    if (aborted(options)) {
        result.end = ChildEnd::Aborted;
        return result;
    }

    Stream out, err;
    Fd outWrite, errWrite;
    int pipeError = 0;
    if (!makePipe(out.fd, outWrite, pipeError) || (!options.mergeErrors && !makePipe(err.fd, errWrite, pipeError))) {
        result.errorNumber = pipeError;
        result.error = (argv.empty() ? std::string("(no program)") : argv[0]) + ": " + reason(pipeError);
        return result;
    }
    const Spawn s = spawnChild(argv, options, outWrite.get(), options.mergeErrors ? outWrite.get() : errWrite.get(),
                               false);
    // Only the child writes now: the pipes read as closed once it (and
    // whatever it started) is done with them.
    outWrite.reset();
    errWrite.reset();
    if (s.child < 0) {
        result.errorNumber = s.errorNumber;
        result.error = s.error;
        return result;
    }

    // Each stream keeps up to 3 bytes past the cap, so that cutting at a
    // character boundary later never leaves a broken character.
    out.keep = err.keep = options.maxOutputBytes + 3;
    // Readable once the child has ended (Linux 5.3 on); without it the
    // loop looks every kAbortPollMs.
    Fd exited(int(::syscall(SYS_pidfd_open, s.child, 0)));
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true, errOpen = !options.mergeErrors;
    for (;;) {
        if (aborted(options)) {
            endGroup(s.child, kChildAbortGraceMs);
            result.end = ChildEnd::Aborted;
            break;
        }
        int waitMs = kAbortPollMs;
        if (options.timeoutMs > 0) {
            const int left = remainingMs(deadline);
            if (left == 0) {
                endGroup(s.child, kChildTermGraceMs);
                result.end = ChildEnd::TimedOut;
                break;
            }
            waitMs = std::min(waitMs, left);
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (outOpen) fds[n++] = {out.fd.get(), POLLIN, 0};
        if (errOpen) fds[n++] = {err.fd.get(), POLLIN, 0};
        if (exited.get() >= 0) fds[n++] = {exited.get(), POLLIN, 0};
        ::poll(n ? fds : nullptr, n, waitMs);
        if (outOpen) outOpen = out.drain();
        if (errOpen) errOpen = err.drain();

        int status = 0;
        const pid_t r = ::waitpid(s.child, &status, WNOHANG);
        if (r == s.child) {
            if (WIFSIGNALED(status)) {
                result.end = ChildEnd::Signalled;
                result.signal = WTERMSIG(status);
            } else {
                result.end = ChildEnd::Exited;
                result.exitCode = WEXITSTATUS(status);
            }
            break;
        }
        if (r < 0 && errno != EINTR) {  // reaped by someone else: its status is lost
            result.end = ChildEnd::Exited;
            break;
        }
    }
    // Whatever it wrote before it ended is still in the pipes; something it
    // started may hold them open, so take only what is there.
    if (outOpen) out.drain();
    if (errOpen) err.drain();
    result.output = finished(out, options.maxOutputBytes, result.outputCut);
    result.errors = finished(err, options.maxOutputBytes, result.errorsCut);
    return result;
}

bool startDetachedProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options,
                          std::string* error) {
    const Spawn s = spawnChild(argv, options, -1, -1, true);
    if (s.child < 0) {
        if (error) *error = s.error;
        return false;
    }
    // Reaped if it ends while the player runs; it is the init process's
    // once the player has gone.  Without a thread it stays a zombie until
    // then, which is no reason to say it did not start.
    try {
        std::thread([child = s.child] { reap(child); }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}
