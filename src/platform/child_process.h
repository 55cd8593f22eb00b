// Running other programs (yt-dlp, the update installer, desktop tools) and
// reading what they print.  Every program the player starts goes through
// here.
//
// Conventions that hold for every call below:
//  - A program gets an argument vector and never passes through a shell:
//    quotes, ";", "$(...)", "*", spaces and line feeds in an argument reach
//    the program as they stand, so no text from a user or a server can turn
//    into a command.  argv[0] names the program: with a "/" that file, else
//    the first match on the player's PATH.
//  - The child gets /dev/null as standard input, its output pipes (or
//    /dev/null) as standard output and standard error, and no other
//    descriptor of the player, whether or not it was opened close-on-exec:
//    a child that outlives the player must not keep its instance lock, its
//    sockets or its database open.  Signal dispositions are the defaults
//    and no signal is blocked.
//  - Threads: every call is safe from any thread.  runChildProcess blocks
//    its caller until the child has ended, so it never runs on the GUI
//    thread: run it in a BackgroundTask and hand it the task's abort flag.
//  - Units: times in milliseconds, sizes in bytes; texts are UTF-8.
//  - Errors are values, never exceptions: a program that cannot be started
//    is reported in ChildResult (or by startDetachedProcess) with the
//    system's reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kChildTimeoutMs = 30000;
inline constexpr size_t kChildMaxOutputBytes = 4 * 1024 * 1024;
// How long a child has between SIGTERM and SIGKILL once its time is up.
inline constexpr int kChildTermGraceMs = 1000;
// Once its abort flag is set: the call returns within 100 ms.
inline constexpr int kChildAbortGraceMs = 40;

struct ChildProcessOptions {
    // The child's working folder; "" keeps the player's.
    std::string workingDirectory;
    // Added to the player's environment, each replacing a variable of the
    // same name.
    std::vector<std::pair<std::string, std::string>> environment;
    // Counted from the start.  When it is over the child and whatever it
    // started in turn are sent SIGTERM, and SIGKILL kChildTermGraceMs later
    // if they are still there.  0: no limit.
    int timeoutMs = kChildTimeoutMs;
    // Set by another thread (cancel, exit) to end the child the same way,
    // with kChildAbortGraceMs before SIGKILL; the call returns within
    // 100 ms.  Must outlive the call.  Null: none.
    const std::atomic<bool>* abort = nullptr;
    // Standard output and standard error are each kept up to this size;
    // the rest is read and dropped, so the child never stalls on a full
    // pipe.
    size_t maxOutputBytes = kChildMaxOutputBytes;
    // Standard error into the same pipe as standard output, interleaved as
    // written: ChildResult::output holds both and `errors` stays empty.
    bool mergeErrors = false;
};

enum class ChildEnd {
    NotStarted,  // see ChildResult::error; no child ran
    Exited,      // ended by itself: exitCode
    Signalled,   // ended by a signal it did not get from the runner: signal
    TimedOut,    // ended by the runner when timeoutMs was over
    Aborted,     // ended by the runner for the abort flag (or not started: it was set already)
};

struct ChildResult {
    ChildEnd end = ChildEnd::NotStarted;
    int exitCode = -1;  // Exited: 0..255 (-1 if something else reaped it)
    int signal = 0;     // Signalled: the signal number
    // What the child wrote, also when it timed out or was aborted (up to
    // then).  Bytes that are not UTF-8 become U+FFFD; cut at a character
    // boundary to maxOutputBytes, with the flag set when more was written.
    std::string output, errors;
    bool outputCut = false, errorsCut = false;
    // NotStarted: "WHAT: REASON", WHAT being argv[0] or the working folder
    // and REASON the system's text for errorNumber, e.g.
    // "yt-dlp: No such file or directory".
    std::string error;
    int errorNumber = 0;

    bool succeeded() const { return end == ChildEnd::Exited && exitCode == 0; }
};

// Starts argv[0] with argv[1..] and waits until it has ended (by itself,
// at its deadline or through the abort flag), reading its output
// meanwhile.  A child is always reaped before this returns.  The child runs
// in a process group of its own, so ending it also ends what it started;
// what it left running after ending by itself is left alone.
ChildResult runChildProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options = {});

// Starts a program and does not wait for it (a restart script, a desktop
// tool): it runs in a session of its own with /dev/null as its standard
// streams and outlives the player.  A thread of the player reaps it if it
// ends first.  Of `options` only workingDirectory and environment apply.
// False when it could not be started, with the reason in `error` as for
// ChildResult::error.
bool startDetachedProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options = {},
                          std::string* error = nullptr);
