// Other programs started for real: arguments reach them untouched, output
// comes back as UTF-8 within its cap, and a child that does not end by
// itself is ended at its deadline or by the abort flag.
#include "platform/child_process.h"

#include "platform/legacy_text.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::tempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Far longer than any wait below on a busy machine, far shorter than the
// children's own run: a child still there after this was not ended.
constexpr auto kNaturalEnd = std::chrono::seconds(120);
// A child that sleeps for 120 seconds cannot be over within 60 unless something ended it.
constexpr auto kWellBefore = std::chrono::seconds(60);

// The word "sh" after the script becomes $0, so args would begin at $1; without it the first
// argument would vanish into $0.
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Looks at the condition before the clock, so one that already holds returns at once. A timeout
// only gives false: the caller has to assert on it.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A script that says it runs (the file `ready` appears) and then sleeps
// for kNaturalEnd.
std::string readyThenSleep(const std::string& ready) {
    // The pid goes to a temporary name first and mv renames it, so whoever sees `ready` never
    // reads a half-written file. exec turns the shell itself into the sleep, which leaves one
    // process under the pid written.
    return "echo $$ > '" + ready + ".tmp' && mv '" + ready + ".tmp' '" + ready + "' && exec sleep " +
           std::to_string(kNaturalEnd.count());
}

}  // namespace

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
    const std::string dir = tempDir("child-args");
    const std::string marker = dir + "/ran";
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "it's \"quoted\"",
        "a;b && c || d",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "line one\nline two",
        "*",
        "> " + marker,
        "| cat",
        "back\\slash",
        "",
        "--version",
        "été ♪ 日本",
    };
    // printf repeats its format for each further argument, so every one comes back ended by a NUL,
    // a byte no argument can hold. That keeps the empty string and the one with a line break
    // distinct.
    std::vector<std::string> argv = {"/usr/bin/printf", "%s\\0"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = runChildProcess(argv);
    ASSERT_TRUE(r.succeeded()) << r.error << r.errors;

    std::string expected;
    // The NUL is added as a char; the literal "\0" would append nothing.
    for (const std::string& a : args) expected += a + '\0';
    EXPECT_EQ(r.output, expected);
    EXPECT_FALSE(fs::exists(marker)) << "an argument ran as a command";
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
    struct Case {
        std::vector<std::string> argv;
        ChildEnd end;
        // exitCode is -1 when a signal ended the child, and signal is 0 when it exited by itself.
        int exitCode, signal;
    } cases[] = {
        {{"true"}, ChildEnd::Exited, 0, 0},
        {sh("exit 3"), ChildEnd::Exited, 3, 0},
        {sh("kill -USR1 $$"), ChildEnd::Signalled, -1, SIGUSR1},
    };
    for (const Case& c : cases) {
        ChildResult r = runChildProcess(c.argv);
        EXPECT_EQ(r.end, c.end) << c.argv.back();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argv.back();
        EXPECT_EQ(r.signal, c.signal) << c.argv.back();
        EXPECT_EQ(r.succeeded(), c.exitCode == 0) << c.argv.back();
    }
}

TEST(ChildProcess, OutputAndErrorsApartOrMergedAsUtf8) {
    // The octal escapes are bytes: \377 is 0xFF, which UTF-8 never uses, and \342\231 is the first
    // two bytes of a three-byte character whose third never comes. That makes three stray bytes
    // and so three U+FFFD, one after "out" and two after "ok".
    const std::string script = "printf 'out\\377'; printf 'err' >&2; printf 'ok\\342\\231'";
    ChildResult apart = runChildProcess(sh(script));
    ASSERT_TRUE(apart.succeeded()) << apart.error;
    EXPECT_EQ(apart.output, "out\xEF\xBF\xBDok\xEF\xBF\xBD\xEF\xBF\xBD") << "each byte that is not UTF-8 becomes U+FFFD";
    EXPECT_EQ(apart.errors, "err");

    ChildProcessOptions merged;
    merged.mergeErrors = true;
    ChildResult together = runChildProcess(sh("printf a; printf b >&2; printf c"), merged);
    EXPECT_EQ(together.output, "abc");
    EXPECT_EQ(together.errors, "");
}

TEST(ChildProcess, TheOutputCapHoldsAndTheChildIsNotHeldUp) {
    // 3 MB of two-byte characters, far more than a pipe holds: the child
    // only ends if the runner keeps reading past the cap.
    ChildProcessOptions options;
    // A line "éé\n" is 5 bytes, so 200 lines fill 1000 and byte 1001 is the first half of an é. An
    // odd cap like this forces the cut inside a character.
    options.maxOutputBytes = 1001;
    ChildResult r = runChildProcess(sh("yes éé | head -c 3000000; printf tail >&2"), options);
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_TRUE(r.outputCut);
    EXPECT_LE(r.output.size(), 1001u);
    // A UTF-8 character has at most 4 bytes, so dropping an unfinished one costs at most 3: 1001 -
    // 3 = 998.
    EXPECT_GE(r.output.size(), 998u);
    EXPECT_TRUE(isValidUtf8(r.output)) << "cut inside a character";
    EXPECT_EQ(r.output.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(r.output.substr(0, 10), "éé\néé\n");
    EXPECT_EQ(r.errors, "tail");
    EXPECT_FALSE(r.errorsCut);
}

TEST(ChildProcess, AMissingProgramIsAClearError) {
    const std::string dir = tempDir("child-missing");
    testsupport::writeFile(dir + "/not-executable", "#!/bin/sh\n");
    // Each error is the name at fault, a colon and the system's text for the errno. A bad working
    // folder is named instead of the program.
    struct Case {
        std::vector<std::string> argv;
        std::string workingDirectory;
        int errorNumber;
        std::string error;
    } cases[] = {
        {{dir + "/no-such-program"}, "", ENOENT, dir + "/no-such-program: No such file or directory"},
        {{"voxtrellian-no-such-program", "--version"}, "", ENOENT,
         "voxtrellian-no-such-program: No such file or directory"},
        {{dir + "/not-executable"}, "", EACCES, dir + "/not-executable: Permission denied"},
        {{"true"}, dir + "/no-such-folder", ENOENT, dir + "/no-such-folder: No such file or directory"},
        {{}, "", EINVAL, "(no program): Invalid argument"},
    };
    for (const Case& c : cases) {
        ChildProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        ChildResult r = runChildProcess(c.argv, options);
        EXPECT_EQ(r.end, ChildEnd::NotStarted) << c.error;
        EXPECT_EQ(r.errorNumber, c.errorNumber) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(r.succeeded());

        std::string detachedError;
        EXPECT_FALSE(startDetachedProcess(c.argv, options, &detachedError));
        EXPECT_EQ(detachedError, c.error);
    }
}

TEST(ChildProcess, AChildThatNeverEndsIsKilledAtItsDeadlineWithWhatItStarted) {
    // It ignores SIGTERM, and so does the sleep it starts, so only the
    // SIGKILL after the grace ends them.
    const std::string dir = tempDir("child-deadline");
    const std::string ready = dir + "/ready";
    ChildProcessOptions options;
    options.timeoutMs = 2000;
    const auto started = Clock::now();
    // An ignored signal stays ignored across fork and exec, which is how the trap covers the
    // sleep. $! is the sleep's pid, and the wait loop keeps the shell alive beside it. The sleep
    // also inherits the output pipe, so with only the shell killed, waiting for the end of the
    // output would take the full 120 seconds.
    ChildResult r = runChildProcess(sh("trap '' TERM; printf before; sleep " + std::to_string(kNaturalEnd.count()) +
                                       " & echo $! > '" + ready + ".tmp' && mv '" + ready + ".tmp' '" + ready +
                                       "'; while :; do wait; done"),
                                    options);
    EXPECT_EQ(r.end, ChildEnd::TimedOut);
    EXPECT_LT(Clock::now() - started, kWellBefore);
    EXPECT_EQ(r.output, "before") << "what it wrote until then is kept";
    EXPECT_FALSE(r.succeeded());

    // The sleep it started is gone too (or a zombie its new parent has not
    // reaped yet).
    ASSERT_TRUE(fs::exists(ready)) << "the child never got going";
    const std::string sleeper = "/proc/" + std::to_string(std::stol(readFile(ready))) + "/stat";
    EXPECT_TRUE(eventually([&] {
        // In a stat line such as "1234 (sleep) Z 1 ..." the state letter follows the name's
        // closing parenthesis. A missing or empty file means the process is gone altogether.
        const std::string stat = fs::exists(sleeper) ? readFile(sleeper) : "";
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    }));
}

TEST(ChildProcess, AbortEndsASleepingChild) {
    const std::string dir = tempDir("child-abort");
    const std::string ready = dir + "/ready";
    std::atomic<bool> abort{false};
    // runChildProcess blocks this thread, so the flag has to be set from another. If `ready` never
    // appears, the flag is still set after 30 seconds, so the join below does not hang.
    std::thread canceller([&] {
        eventually([&] { return fs::exists(ready); });
        abort = true;
    });
    ChildProcessOptions options;
    // Zero must not act as a deadline already passed: the end expected below is Aborted, not
    // TimedOut.
    options.timeoutMs = 0;
    options.abort = &abort;
    const auto started = Clock::now();
    ChildResult r = runChildProcess(sh(readyThenSleep(ready)), options);
    canceller.join();
    EXPECT_EQ(r.end, ChildEnd::Aborted);
    EXPECT_LT(Clock::now() - started, kWellBefore);

    // Already set: nothing is started.
    const std::string second = dir + "/second";
    r = runChildProcess(sh("touch '" + second + "'"), options);
    EXPECT_EQ(r.end, ChildEnd::Aborted);
    EXPECT_FALSE(fs::exists(second));
}

TEST(ChildProcess, OnlyTheStandardDescriptorsReachTheChild) {
    // Left open across exec, as a library or the instance hand-over might.
    const int file = ::open("/dev/null", O_RDONLY);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket, 0);

    // The shell lists its own descriptors with builtins only; the one its
    // glob read the folder through is closed again by the time of the test.
    const std::string script = "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; true";
    for (bool merged : {false, true}) {
        ChildProcessOptions options;
        options.mergeErrors = merged;
        ChildResult r = runChildProcess(sh(script), options);
        ASSERT_TRUE(r.succeeded()) << r.error << r.errors;
        EXPECT_EQ(r.output, "0\n1\n2\n") << "merged: " << merged;
    }
    for (int fd : {file, pipeEnds[0], pipeEnds[1], socket}) ::close(fd);
}

TEST(ChildProcess, WorkingFolderAndEnvironment) {
    const std::string dir = tempDir("child-env");
    ChildProcessOptions options;
    options.workingDirectory = dir;
    options.environment = {{"VOX_CHILD_TEST", "a b;$(c)"}, {"HOME", "/elsewhere"}};
    // pwd -P prints the path with links resolved, hence the canonical path in the comparison. PATH
    // is not among the options, so "path kept" shows that the given variables are added to the
    // inherited ones and do not replace them all.
    ChildResult r =
        runChildProcess(sh("pwd -P; printf '%s\\n' \"$VOX_CHILD_TEST\" \"$HOME\" \"${PATH:+path kept}\""), options);
    ASSERT_TRUE(r.succeeded()) << r.error << r.errors;
    EXPECT_EQ(r.output, fs::canonical(dir).string() + "\na b;$(c)\n/elsewhere\npath kept\n");
}

TEST(ChildProcess, ADetachedChildRunsInASessionOfItsOwn) {
    const std::string dir = tempDir("child-detached");
    const std::string stat = dir + "/stat";
    ChildProcessOptions options;
    options.workingDirectory = dir;
    options.environment = {{"VOX_CHILD_TEST", "detached"}};
    std::string error;
    // cat reads its own stat line, but it belongs to the shell's session, so the number holds for
    // the detached child. The relative names put the result in workingDirectory, and mv makes
    // `stat` appear only when complete.
    ASSERT_TRUE(startDetachedProcess(
        sh("{ cat /proc/self/stat; echo; printf '%s\\n' \"$VOX_CHILD_TEST\"; pwd -P; } > stat.tmp && mv stat.tmp stat"),
        options, &error))
        << error;
    ASSERT_TRUE(eventually([&] { return fs::exists(stat); }));

    // "pid (cat) state ppid group session ...": the session is not ours.
    const std::string text = readFile(stat);
    std::istringstream fields(text.substr(text.find(") ") + 2));
    std::string state;
    long parent = 0, group = 0, session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_NE(session, long(::getsid(0)));
    EXPECT_NE(text.find("\ndetached\n" + fs::canonical(dir).string() + "\n"), std::string::npos) << text;
}
