/*
 * Checks how queued announcements become speech calls, log lines and history entries, with fakes
 * in place of the GUI thread, the speech backend and the screen reader. announce() posts work to
 * the host; nothing reaches the backend until the test drains that queue, so a test decides which
 * messages share a turn and are merged. The fixture installs the fakes through process-wide
 * setters and takes them out again after each test. Expected backend calls are written as strings:
 * "stop", "say!:text" for an interrupting utterance and "say:text" for a polite one. Tests about
 * timing also replace the clock and move it by hand.
 */
#include "speech/announcer.h"

#include "speech/announcement_history.h"

#include "shell/ui_host.h"
#include "speech/speech_log.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "speech_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

using speechtest::BackendLog;
using speechtest::RecordingBackend;
using speechtest::ScriptedScreenReader;

namespace {

// Plays the GUI thread: keeps what is posted and runs it on the thread that
// calls run..., as the real event loop would at its next turn.
class QueueHost : public UiHost {
public:
    void runOnGui(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(fn));
            ++posted_;
        }
        // Notified after the lock is released, so a thread waiting in runUntilPosted() can take
        // the mutex as soon as it wakes.
        wake_.notify_all();
    }
    bool messageBox(const std::string&, const std::string&, MessageKind) override { return false; }
    // Kept until the test says the time has come (runDelayed).
    void runOnGuiAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        std::lock_guard<std::mutex> guard(lock_);
        // The delay is only recorded for delays() to report. No time is measured here, so a test
        // that depends on time has to advance its own speech clock before calling runDelayed().
        delayed_.push_back({delay, std::move(fn)});
    }
    std::vector<std::chrono::milliseconds> delays() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& d : delayed_) out.push_back(d.first);
        return out;
    }
    void runDelayed() {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The list is taken out under the lock and run without it, because a callback may call
            // back into the host and the mutex is not recursive. Anything a callback delays anew
            // lands in the emptied list and waits for the next runDelayed().
            due.swap(delayed_);
        }
        for (auto& d : due) d.second();
        // Delayed work may itself post to the GUI queue, so that is drained as well before
        // returning.
        runPending();
    }

    // Runs what was posted, including what that posts in turn.
    size_t runPending() {
        size_t ran = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (queue_.empty()) return ran;
                // One callback is moved out at a time and called after the lock is gone. Calling
                // it under the lock would deadlock as soon as it posted again, and would block
                // worker threads that are posting meanwhile.
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
            ++ran;
        }
    }

    // Runs posted work as it arrives until `total` posts have been run, or
    // gives up after a generous deadline.  True when all of them ran.
    bool runUntilPosted(size_t total) {
        // One deadline covers the whole wait rather than each post, so a slow trickle of work
        // cannot extend it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t ran = 0;
        while (ran < total) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                // The predicate guards against spurious wakeups and against a notification sent
                // before the wait began. False means that the deadline passed with the queue still
                // empty.
                if (!wake_.wait_until(guard, deadline, [&] { return !queue_.empty(); })) return false;
            }
            // Must stay outside the block above, since runPending() takes the same mutex. It may
            // run several posts at once, so the count can go past the total.
            ran += runPending();
        }
        return true;
    }

    // Counts runOnGui() calls since the host was made. Running the work does not lower it and
    // delayed work is not included, so tests compare differences or totals.
    size_t posted() {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed_;
    size_t posted_ = 0;
};

// A final newline does not produce an extra empty string: "a\nb\n" gives two entries. A carriage
// return would stay in its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "[12:34:56.789] text" -> "text"; "" when the stamp is malformed.
std::string withoutTimestamp(const std::string& line) {
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )");
    std::smatch m;
    // A line without a proper stamp comes back inside a marker text, so the caller's comparison
    // fails and shows the offending line.
    return std::regex_search(line, m, stamp) ? m.suffix().str() : std::string("<no timestamp: " + line + ">");
}

class AnnouncerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto output = std::make_unique<SpeechOutput>(std::make_unique<RecordingBackend>(backend), reader.detector());
        setSpeechOutput(std::move(output));
        setUiHost(&host);
    }
    void TearDown() override {
        // Speech is shut down while the host and output are still installed. The host is a member
        // of this fixture and the policy and clock functions may refer to locals of the finished
        // test body, so none of them may stay registered for the next test.
        shutdownSpeech();
        setSpeechPolicySource(nullptr);
        setSpeechClock(nullptr);
        clearAnnouncementHistory();
        setUiHost(nullptr);
        setSpeechOutput(nullptr);
        setSpeechLogPath("");
    }

    // Shared with the recording backend, so a test can read the calls, and the threads they came
    // from, while the speech output owns the backend itself.
    std::shared_ptr<BackendLog> backend = std::make_shared<BackendLog>();
    ScriptedScreenReader reader;
    QueueHost host;
};

struct MergeCase {
    const char* what;
    std::vector<std::pair<std::string, bool>> messages;  // text, interrupt
    std::vector<std::string> calls;                      // what reaches the speech backend
};

// The separator is added whenever the text gathered so far is not empty. So "", "a" gives "a",
// while "a", "", "b" grows as "a", "a, ", "a, , b". One interrupting message anywhere turns the
// whole utterance into an interrupting one, preceded by a stop.
const MergeCase kMergeCases[] = {
    {"three messages make one utterance in order",
     {{"Track 2", true}, {"Volume 50%", true}, {"Paused", true}},
     {"stop", "say!:Track 2, Volume 50%, Paused"}},
    {"a leading empty message adds nothing", {{"", true}, {"a", true}}, {"stop", "say!:a"}},
    {"an empty message between two keeps both separators",
     {{"a", true}, {"", true}, {"b", true}},
     {"stop", "say!:a, , b"}},
    {"a trailing empty message still adds its separator", {{"a", true}, {"", true}}, {"stop", "say!:a, "}},
    {"only empty messages say nothing", {{"", true}, {"", true}}, {}},
    {"polite messages wait their turn: no stop, not interrupting", {{"a", false}, {"b", false}}, {"say:a, b"}},
    {"one interrupting message makes the utterance interrupt", {{"a", false}, {"b", true}}, {"stop", "say!:a, b"}},
    {"an interrupting message first does too", {{"a", true}, {"b", false}}, {"stop", "say!:a, b"}},
    {"UTF-8 text passes untouched", {{"Café", true}, {"Über — 東京", true}}, {"stop", "say!:Café, Über — 東京"}},
};

TEST_F(AnnouncerTest, MergesEverythingQueuedIntoOneUtterance) {
    const std::string dir = testsupport::tempDir("announcer-merge");
    int n = 0;
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.what);
        backend->calls.clear();
        // A new file for each case, so that the whole log can be compared with that case's
        // utterances alone.
        const std::string logFile = dir + "/speech-" + std::to_string(n++) + ".log";
        ASSERT_TRUE(setSpeechLogPath(logFile));
        startSpeech();
        // The host's counter runs on across the cases, so only the difference belongs to this one.
        const size_t postedBefore = host.posted();
        for (const auto& [text, interrupt] : c.messages) announce(text, interrupt);
        EXPECT_EQ(host.posted() - postedBefore, c.messages.size()) << "one post per announcement";
        EXPECT_TRUE(backend->calls.empty()) << "nothing is spoken before the GUI thread drains";
        host.runPending();
        EXPECT_EQ(backend->calls, c.calls);

        // The log holds the utterance exactly as it was handed to speech.
        std::vector<std::string> logged;
        for (const std::string& line : lines(testsupport::readFile(logFile))) logged.push_back(withoutTimestamp(line));
        std::vector<std::string> spoken;
        // Keeps what follows the first colon, so a colon inside the spoken text would survive.
        // "stop" calls are skipped because they leave no line in the log; a case without speech
        // expects an empty log.
        for (const std::string& call : c.calls)
            if (call.rfind("say", 0) == 0) spoken.push_back(call.substr(call.find(':') + 1));
        EXPECT_EQ(logged, spoken);
    }
}

TEST_F(AnnouncerTest, DropsAnnouncementsWhileNotRunning) {
    // Before start: nothing is queued or posted.
    announce("too early");
    EXPECT_EQ(host.posted(), 0u);

    // Running, but no window to post to yet: dropped, not kept for later.
    startSpeech();
    setUiHost(nullptr);
    announce("no window");
    setUiHost(&host);
    announce("");  // posts a drain that would speak anything left over
    host.runPending();
    EXPECT_TRUE(backend->calls.empty());

    // Shutdown silences the screen reader once and discards the queue, so
    // the drains already posted find nothing, even after a restart.
    announce("queued at exit");
    shutdownSpeech();
    EXPECT_EQ(backend->calls, std::vector<std::string>{"stop"});
    announce("after exit");
    // The two posts are the empty message sent once the host was back and "queued at exit". Those
    // sent before the start, without a host and after shutdown added none.
    EXPECT_EQ(host.posted(), 2u);
    host.runPending();
    startSpeech();
    announce("");
    host.runPending();
    // Still the single stop from the shutdown: neither the old drains nor the new one after the
    // restart found any text to speak.
    EXPECT_EQ(backend->calls, std::vector<std::string>{"stop"});

    // A second shutdown has nothing to silence.
    shutdownSpeech();
    shutdownSpeech();
    // The restart above makes the first of these two shutdowns add a second stop; the other adds
    // nothing.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "stop"}));
}

TEST_F(AnnouncerTest, WithoutScreenReaderNothingIsSpokenButEverythingIsLogged) {
    const std::string logFile = testsupport::tempDir("announcer-log") + "/speech.log";
    // An existing line shows that opening the log appends to the file instead of truncating it.
    testsupport::writeFile(logFile, "[00:00:00.000] from an earlier run\n");
    ASSERT_TRUE(setSpeechLogPath(logFile));
    EXPECT_EQ(speechLogPath(), logFile);
    reader.running = false;
    startSpeech();

    announce("Playing");
    announce("line one\nline two\r\n");
    host.runPending();
    announce("Stopped");
    host.runPending();
    EXPECT_TRUE(backend->calls.empty());

    // Read while the log is still open: every line must be on disk already.
    const std::vector<std::string> logged = lines(testsupport::readFile(logFile));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "[00:00:00.000] from an earlier run");
    // Both messages were queued in one turn and so share one log line. Each line-break character
    // becomes one space: the "\n" in the middle gives one, the final "\r\n" gives the two at the
    // end.
    EXPECT_EQ(withoutTimestamp(logged[1]), "Playing, line one line two  ");
    EXPECT_EQ(withoutTimestamp(logged[2]), "Stopped");

    // Turning the log off stops writing; a path that cannot be opened keeps
    // no log rather than failing later.
    ASSERT_TRUE(setSpeechLogPath(""));
    announce("not logged");
    host.runPending();
    EXPECT_EQ(lines(testsupport::readFile(logFile)).size(), 3u);
    // The folder in this path does not exist, so opening fails, and the path reads back as empty
    // afterwards.
    EXPECT_FALSE(setSpeechLogPath(logFile + ".missing-dir/speech.log"));
    EXPECT_EQ(speechLogPath(), "");
}

TEST_F(AnnouncerTest, AnnouncementsFromWorkerThreadsAreSpokenOnTheGuiThread) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    startSpeech();

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) announce("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    // Drain while the workers are still announcing, as the event loop would.
    const bool allRan = host.runUntilPosted(size_t(kThreads) * kPerThread);
    // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    for (auto& w : workers) w.join();
    ASSERT_TRUE(allRan);
    EXPECT_EQ(host.posted(), size_t(kThreads) * kPerThread);

    std::vector<std::vector<int>> received(kThreads);
    size_t utterances = 0;
    for (size_t k = 0; k < backend->calls.size(); ++k) {
        // The backend records a thread for each call at the same index, which here must be the
        // test's own thread, the one draining the queue.
        EXPECT_EQ(backend->threads[k], std::this_thread::get_id());
        const std::string& call = backend->calls[k];
        if (call == "stop") continue;
        ASSERT_EQ(call.rfind("say!:", 0), 0u) << call;
        ASSERT_EQ(backend->calls[k - 1], "stop") << "each interrupting utterance is preceded by a stop";
        ++utterances;
        std::string rest = call.substr(5);
        // Splits the merged text back into its items. In "t0-0, t1-0" the first comma is at 4, so
        // the item is "t0-0" and the next search starts at 6, past the comma and space; without a
        // further comma the rest is the last item.
        for (size_t start = 0;;) {
            const size_t comma = rest.find(", ", start);
            const std::string item = rest.substr(start, comma == std::string::npos ? comma : comma - start);
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(item.c_str(), "t%d-%d", &t, &i), 2) << item;
            ASSERT_TRUE(t >= 0 && t < kThreads) << item;
            received[size_t(t)].push_back(i);
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
    }
    // How many announcements are merged depends on thread timing, so only a minimum can be
    // checked.
    EXPECT_GE(utterances, 1u);
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[size_t(i)] = i;
    // Threads may interleave freely, but each one's messages must arrive complete, without repeats
    // and in the order sent: 0 to 249.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(received[size_t(t)], expected) << "thread " << t;
}

using SC = SpeechCategory;
using SP = SpeechPriority;

// Switches off only the listed categories; the others keep the defaults of SpeechPolicy.
SpeechPolicy policyOf(Verbosity verbosity, std::vector<SpeechCategory> off = {}) {
    SpeechPolicy p;
    p.verbosity = verbosity;
    for (SpeechCategory c : off) p.speaks[size_t(c)] = false;
    return p;
}

struct PolicyCase {
    const char* what;
    SpeechPolicy policy;
    Announcement message;
    std::vector<std::string> calls;  // what reaches the backend; none when muted
};

TEST_F(AnnouncerTest, VerbosityAndSwitchesChooseWhatIsHeardAndHistoryKeepsEverything) {
    // The last field is the brief form. The title below has none, so it would be spoken in full
    // even under a brief policy.
    const Announcement volume{"Volume 90%", SC::Volume, SP::Interrupt, "90%"};
    const Announcement title{"Artist - Song", SC::StreamTitle, SP::Polite};
    const PolicyCase cases[] = {
        {"full says the full form", policyOf(Verbosity::Full), volume, {"stop", "say!:Volume 90%"}},
        {"brief says the brief form", policyOf(Verbosity::Brief), volume, {"stop", "say!:90%"}},
        {"brief without a brief form says the full one", policyOf(Verbosity::Brief),
         {"Shuffle on", SC::Answer}, {"stop", "say!:Shuffle on"}},
        {"a switched-off category is muted", policyOf(Verbosity::Full, {SC::Volume}), volume, {}},
        {"polite news waits its turn", policyOf(Verbosity::Full), title, {"say:Artist - Song"}},
        {"on demand mutes background news", policyOf(Verbosity::OnDemand), title, {}},
        {"on demand still answers keys, briefly", policyOf(Verbosity::OnDemand), volume, {"stop", "say!:90%"}},
        {"on demand still says errors that come on their own", policyOf(Verbosity::OnDemand),
         {"Connection lost, reconnecting", SC::Error, SP::Polite}, {"say:Connection lost, reconnecting"}},
        {"answers have no switch", policyOf(Verbosity::Full, {SC::Answer}), {"Paused", SC::Answer}, {"stop", "say!:Paused"}},
        {"errors have no switch", policyOf(Verbosity::Full, {SC::Error}), {"Download failed", SC::Error, SP::Polite},
         {"say:Download failed"}},
    };
    startSpeech();
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Reads the local by reference, so each later change to t moves the time that speech sees.
    setSpeechClock([&] { return t; });
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.what);
        backend->calls.clear();
        clearAnnouncementHistory();
        setSpeechPolicySource([&] { return c.policy; });
        t += std::chrono::seconds(10);  // no run of values across cases
        announce(c.message);
        host.runPending();
        EXPECT_EQ(backend->calls, c.calls);
        const std::vector<HistoryEntry> history = announcementHistory();
        // The history was cleared for this case, so a muted message must still leave its one
        // entry, marked as not spoken.
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].text, c.message.text) << "the history keeps the full form";
        EXPECT_EQ(history[0].spoken, !c.calls.empty());
    }
}

TEST_F(AnnouncerTest, AQuickRunOfValuesSaysTheFirstAndThenOnlyTheLast) {
    startSpeech();
    setSpeechPolicySource([] { return policyOf(Verbosity::Brief); });
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    setSpeechClock([&] { return t; });
    auto volume = [](int percent) {
        return Announcement{"Volume " + std::to_string(percent) + "%", SC::Volume, SP::Interrupt,
                            std::to_string(percent) + "%"};
    };
    // Five steps 50 ms apart, each in its own turn of the event loop.
    for (int step = 1; step <= 5; ++step) {
        // The steps announce 55, 60, 65, 70 and 75%. The first is spoken at once; the others are
        // held, each replacing the one before, so 75% is what the flush will say.
        announce(volume(50 + 5 * step));
        host.runPending();
        t += std::chrono::milliseconds(50);
    }
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:55%"}));
    EXPECT_EQ(host.delays(), std::vector<std::chrono::milliseconds>{kValueRunWindow}) << "one flush is waiting";
    // The host ignores delays, so the clock has to be moved past the window by hand before the
    // flush runs.
    t += kValueRunWindow;
    host.runDelayed();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:55%", "stop", "say!:75%"}));
    EXPECT_EQ(announcementHistory().size(), 5u) << "every step is in the history";

    // Several values queued in one turn: only the newest goes out.
    backend->calls.clear();
    t += std::chrono::seconds(5);
    announce(volume(10));
    announce(volume(20));
    announce({"Tempo 10%", SC::EffectValue, SP::Interrupt, "10%"});
    host.runPending();
    // Values replace one another only within their category: 20% displaces 10% of volume, while
    // the tempo value keeps its own place in the same utterance.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:20%, 10%"}));

    // A value held back rides along with the next other message rather than
    // cutting it off a moment later; nothing is left to flush.
    backend->calls.clear();
    // Only 100 ms after the volume was last spoken, so 25% counts as part of a run and is held
    // instead of being said at once.
    t += std::chrono::milliseconds(100);
    announce(volume(25));
    host.runPending();
    announce({"Paused", SC::Answer});
    host.runPending();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:25%, Paused"}));
    host.runDelayed();
    // The flush requested for 25% still runs, but the value has already gone out together with
    // "Paused".
    EXPECT_EQ(backend->calls.size(), 2u);

    // Shutdown drops what is held.
    t += std::chrono::milliseconds(100);
    announce(volume(30));
    host.runPending();
    shutdownSpeech();
    host.runDelayed();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:25%, Paused", "stop"}));
}

TEST_F(AnnouncerTest, RepeatSaysTheLastUtteranceAgainAndTheHistoryKeepsTheNewest200) {
    const std::string logFile = testsupport::tempDir("announcer-repeat") + "/speech.log";
    ASSERT_TRUE(setSpeechLogPath(logFile));
    startSpeech();
    // Speaks directly: no drain of the host is needed before the calls appear, here or in the
    // repeat further down.
    repeatLastUtterance();
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:Nothing to repeat"}));

    for (int i = 0; i < 205; ++i) {
        announce("Message " + std::to_string(i));
        // Queued in the same turn as "Message 203", so the two form one utterance but are two
        // messages.
        if (i == 203) announce("and more");
        host.runPending();
    }
    setSpeechPolicySource([] { return policyOf(Verbosity::Full, {SC::StreamTitle}); });
    announce({"Muted Song", SC::StreamTitle, SP::Polite});
    host.runPending();
    backend->calls.clear();
    repeatLastUtterance();
    // The muted title came later but was never spoken, so it does not become the utterance to
    // repeat.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"stop", "say!:Message 204"}));
    const std::vector<std::string> logged = lines(testsupport::readFile(logFile));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(withoutTimestamp(logged.back()), "Message 204") << "a repeat is in the speech log";

    const std::vector<HistoryEntry> history = announcementHistory();
    ASSERT_EQ(history.size(), kAnnouncementHistorySize) << "the repeat did not add to it";
    EXPECT_EQ(history[0].text, "Muted Song");
    EXPECT_FALSE(history[0].spoken);
    EXPECT_EQ(history[1].text, "Message 204");
    EXPECT_EQ(history[2].text, "and more") << "each message of a merged utterance is its own entry";
    // The newest entry comes first. Messages 0 to 204, "and more" and the muted title make 207
    // entries; keeping 200 drops the seven oldest, messages 0 to 6.
    EXPECT_EQ(history.back().text, "Message 7");
    const std::string line = announcementHistoryLine(history[1]);
    EXPECT_TRUE(std::regex_match(line, std::regex("Message 204\t\\d\\d:\\d\\d:\\d\\d"))) << line;
}

}  // namespace
