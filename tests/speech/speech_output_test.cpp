/*
 * Checks how the program decides that a screen reader is there and how speech output acts on that
 * answer. The detection tests cover the override text, the timed cache, the weighing of processes
 * against desktop settings, and real child processes found through /proc. The output tests join a
 * RecordingBackend to a ScriptedScreenReader, so the shared BackendLog and the probe counter show
 * what was asked and how often. Tests that reach detectScreenReader first set or clear
 * VOX_SCREEN_READER, because a value left in the environment would steer the result.
 */
#include "platform/screen_reader_detect.h"
#include "speech/speech_output.h"

#include "support/fixtures.h"
#include "speech_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

using speechtest::BackendLog;
using speechtest::RecordingBackend;
using speechtest::ScriptedScreenReader;
using speechtest::eventually;

namespace {

// Sets VOX_SCREEN_READER for one test and puts the old value back.
class ScreenReaderOverride : public speechtest::ScopedEnv {
public:
    explicit ScreenReaderOverride(const char* value) : ScopedEnv("VOX_SCREEN_READER", value) {}
};

TEST(ScreenReaderDetection, OverrideValues) {
    // Letter case does not matter. Null, empty and unknown words force nothing, which differs from
    // forcing false.
    const struct {
        const char* value;
        std::optional<bool> forced;
    } cases[] = {
        {"1", true},     {"yes", true},        {"TRUE", true}, {"On", true},
        {"0", false},    {"no", false},        {"False", false}, {"OFF", false},
        {nullptr, std::nullopt}, {"", std::nullopt}, {"2", std::nullopt}, {"orca", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseScreenReaderOverride(c.value), c.forced) << (c.value ? c.value : "(unset)");
}

TEST(ScreenReaderDetection, AnswerIsCachedBrieflyThenAskedAgain) {
    using Clock = ScreenReaderDetector::Clock;
    // The detector's clock lambda holds this by reference, so adding to it ages the cached answer
    // without any sleeping.
    Clock::time_point now{};
    int probes = 0;
    ScreenReaderOverride forced("1");
    // The real detection, steered through the override, on a clock the test
    // moves by hand.
    ScreenReaderDetector detector(
        [&] {
            ++probes;
            return detectScreenReader();
        },
        [&] { return now; }, std::chrono::seconds(2));

    EXPECT_TRUE(detector.screenReaderRunning());
    forced.set("0");  // the screen reader quits
    now += std::chrono::milliseconds(1900);
    EXPECT_TRUE(detector.screenReaderRunning()) << "still within the cached period";
    EXPECT_EQ(probes, 1);
    // 1900 ms + 100 ms is exactly the 2 s period, so an answer of just that age already counts as
    // old.
    now += std::chrono::milliseconds(100);
    EXPECT_FALSE(detector.screenReaderRunning()) << "quitting is noticed once the answer is old";
    EXPECT_EQ(probes, 2);

    forced.set("1");  // started again
    // The false cached a moment ago is still fresh because the clock has not moved.
    EXPECT_FALSE(detector.screenReaderRunning());
    detector.forget();
    EXPECT_TRUE(detector.screenReaderRunning()) << "forgetting asks again at once";
    EXPECT_EQ(probes, 3);
}

TEST(ScreenReaderDetection, TheSettingDecidesOnlyWhenNothingBetterIsKnown) {
    using Pids = std::optional<std::vector<pid_t>>;
    // An empty optional means the process list could not be read; an empty list means it was read
    // and held no Orca. The stale setting loses to the second but not to the first.
    const Pids unreadable, none = std::vector<pid_t>{}, orca = std::vector<pid_t>{4242};
    const struct {
        const char* what;
        Pids processes;
        std::optional<bool> setting, orcaOnDesktop;
        bool running;
    } cases[] = {
        {"an Orca process", orca, false, false, true},
        {"Orca on the desktop", none, false, true, true},
        {"a stale setting with the processes checked", none, true, std::nullopt, false},
        {"a stale setting with the desktop checked", unreadable, true, false, false},
        {"the setting when nothing else can be seen", unreadable, true, std::nullopt, true},
        {"nothing at all", unreadable, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenReaderFrom(c.processes, {c.setting, c.orcaOnDesktop}), c.running) << c.what;
}

// Starts a program (argument vector, no shell); -1 on failure.
pid_t spawn(const std::vector<std::string>& argv) {
    // The pointers borrow the strings in argv, which outlive the call. The list must end in a null
    // pointer, and args[0] must be a path, since posix_spawn does not search $PATH.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// An unreadable process list counts as not listed, so a false result means something only where
// /proc is readable.
bool listed(pid_t pid) {
    const auto found = screenReaderProcesses();
    return found && std::find(found->begin(), found->end(), pid) != found->end();
}

// The state letter comes two places after the last ')'. The search runs from the end because the
// command name may itself contain ')'. In "4242 (orca) Z 1" the parenthesis is at 10 and the state
// at 12. A process already collected has no stat file, reads as empty text and gives false.
bool isZombie(pid_t pid) {
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

TEST(ScreenReaderDetection, FindsOrcaProcessesOfThisUser) {
    // Without this, the check below that a dead process is not listed could pass for the wrong
    // reason.
    ASSERT_TRUE(screenReaderProcesses().has_value()) << "/proc must be readable here";
    namespace fs = std::filesystem;
    const std::string dir = testsupport::tempDir("fake-orca");
    const std::string sleepCopy = dir + "/bin/orca";
    const std::string script = dir + "/lib/orca";
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/lib");
    // copy_file keeps the permission bits, so the copy can be run, and it now runs under the name
    // orca.
    fs::copy_file(fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep", sleepCopy);
    testsupport::writeFile(script, "import time\ntime.sleep(300)\n");

    const struct {
        const char* how;
        std::vector<std::string> argv;
    } cases[] = {
        {"run as a program named orca", {sleepCopy, "300"}},
        {"run through the Python interpreter", {"/usr/bin/python3", script}},
    };
    // Removes the variable, so that detectScreenReader has to find the process itself.
    ScreenReaderOverride unforced(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (!fs::exists(c.argv[0])) {
            std::printf("skipped (no %s)\n", c.argv[0].c_str());
            continue;
        }
        const pid_t pid = spawn(c.argv);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(eventually([&] { return listed(pid); }));
        EXPECT_TRUE(detectScreenReader());

        // A screen reader that has died is not running, even before its
        // parent has collected it.
        kill(pid, SIGKILL);
        // kill returns before the process is dead. Until waitpid below, the zombie keeps its /proc
        // entry, which is the state the next check needs.
        EXPECT_TRUE(eventually([&] { return isZombie(pid); }));
        EXPECT_FALSE(listed(pid));
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

TEST(SpeechOutputTest, SpeaksOnlyWhileAScreenReaderRuns) {
    auto log = std::make_shared<BackendLog>();
    ScriptedScreenReader reader;
    reader.running = false;
    SpeechOutput output(std::make_unique<RecordingBackend>(log), reader.detector());

    // With no reader the backend must not be touched at all, not even asked whether it is
    // available.
    EXPECT_FALSE(output.stop());
    EXPECT_FALSE(output.say("Nobody listens", true));
    EXPECT_TRUE(log->calls.empty());
    EXPECT_EQ(log->availableAsked, 0);

    // Started meanwhile: noticed once the cached answer is dropped.
    reader.running = true;
    EXPECT_FALSE(output.say("Still cached", true));
    // A second output has a cache of its own and asks anew, while both write to the same log.
    SpeechOutput fresh(std::make_unique<RecordingBackend>(log), reader.detector());
    EXPECT_TRUE(fresh.stop());
    EXPECT_TRUE(fresh.say("Track 1", true));
    EXPECT_TRUE(fresh.say("Queued", false));
    // The refused call is followed by an unavailable service, so there is no second attempt and
    // "Refused" appears once in the log.
    log->sayAnswers = {false};
    log->availableAnswers = {false};
    EXPECT_FALSE(fresh.say("Refused", true));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"stop", "say!:Track 1", "say:Queued", "say!:Refused"}));
}

TEST(SpeechOutputTest, FailedCallLooksForTheScreenReaderAgainAndRetriesOnce) {
    const struct {
        const char* what;
        bool readerAfterFailure;  // detection after the failed call
        bool serviceBack;         // the backend reachable again
        bool result;
        int backendSays;
    } cases[] = {
        {"service restarted: retried within the same call", true, true, true, 2},
        {"service gone: given up", true, false, false, 1},
        {"screen reader quit: given up without asking the service", false, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<BackendLog>();
        ScriptedScreenReader reader;
        SpeechOutput output(std::make_unique<RecordingBackend>(log), reader.detector());
        // Makes the first probe and caches true, so the failure below meets an output that
        // believes a reader is running.
        ASSERT_TRUE(output.say("warm up", true));
        log->calls.clear();

        // One scripted refusal: a retry finds the list empty and therefore succeeds.
        log->sayAnswers = {false};
        log->availableAnswers = {c.serviceBack};
        reader.running = c.readerAfterFailure;
        EXPECT_EQ(output.say("Next track", true), c.result);
        EXPECT_EQ(int(log->calls.size()), c.backendSays);
        // One probe came from the warm-up and one follows the failure.
        EXPECT_EQ(reader.probes, 2) << "the failure must drop the cached answer";
        // The detector is asked before the backend, so a reader that has quit leaves the service
        // unasked.
        EXPECT_EQ(log->availableAsked, c.readerAfterFailure ? 1 : 0);
    }
}

}  // namespace
