/*
 * Drives an Updater against a loopback release server and checks what the user is shown and told,
 * what is requested, and what stays on disk. The fixture hands the updater callbacks that only
 * record, so tests can count quits, started scripts and progress windows. A test builds the
 * updater, queues an answer if a question is coming, starts a check and drains the recording host;
 * an accepted update needs a second drain for the end of its download. The server reads the feed,
 * archive and checksum list from fixture members as requests arrive, so a test changes them before
 * starting the check they should affect.
 */
#include "updates/updater.h"

#include "net/service_hosts.h"
#include "speech/announcer.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "support/recording_host.h"
#include "updates/release_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace updates;
using testsupport::HttpReply;
using testsupport::IcyServer;
using testsupport::readFile;
using testsupport::tempDir;

namespace {

// Used as the asset name in the feed and as the file name in the checksum list; the two must agree
// for the archive's checksum to be found.
const std::string kArchiveName = "Voxtrellian-2.0-linux-x86_64.tar.gz";

// The player's own release server on loopback: the feed, the archive and
// its checksum list.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root = tempDir("updater-" + name);
        program = root + "/program";
        downloads = root + "/tmp";
        fs::create_directories(program);
        fs::create_directories(downloads);
        testsupport::writeFile(program + "/voxtrellian", "old");
        archive = readFile(updatetest::releaseArchive(root + "/release"));
        // One checksum line: the hex digest, two spaces, the file name. It has to come after
        // releaseArchive has written the file hashed here. The name in the line is the published
        // one, not release.tar.gz.
        sums = updates::sha256OfFile(root + "/release/release.tar.gz") + "  " + kArchiveName + "\n";
        said = std::make_shared<std::vector<std::string>>();
        // The recorder is moved into the speech output, but it shares the vector behind said, so
        // spoken() can still read it. The detector's probe is fixed to true, so it does not ask
        // the machine running the test.
        setSpeechOutput(std::make_unique<SpeechOutput>(std::make_unique<testsupport::SpeechRecorder>(said),
                                                       ScreenReaderDetector([] { return true; })));
        startSpeech();
        setServiceBaseUrl(WebService::GitHubApi, server.url(""));
    }
    // The updater goes first, while the server, the speech output and the members its callbacks
    // capture still exist. The service address and speech output are process-wide, so they are put
    // back for the next test.
    void TearDown() override {
        updater.reset();
        setServiceBaseUrl(WebService::GitHubApi, "");
        shutdownSpeech();
        setSpeechOutput(nullptr);
    }

    // Built anew for each request, so a changed tag shows in the next check.
    std::string feed() {
        return "[{\"tag_name\":\"" + tag + "\",\"body\":\"Notes\",\"assets\":[{\"name\":\"" + kArchiveName +
               "\",\"browser_download_url\":\"" + server.url("/dl/" + kArchiveName) +
               "\"},{\"name\":\"SHA256SUMS\",\"browser_download_url\":\"" + server.url("/dl/SHA256SUMS") + "\"}]}]";
    }
    HttpReply reply(const std::string& head) {
        const std::string target = testsupport::requestTarget(head);
        if (target == kReleasesPath) {
            // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function returning HttpReply.
            EXPECT_EQ(testsupport::requestHeader(head, "User-Agent"), "Voxtrellian/1.0");
            return updatetest::ok(feed());
        }
        if (target == "/dl/SHA256SUMS") return updatetest::ok(sums);
        // Whatever is neither the feed nor the checksum list gets the archive. With the default
        // stallAfter, the largest size_t, no body is long enough to stall.
        HttpReply r = updatetest::ok(archive);
        r.stallAfter = stallAfter;
        return r;
    }

    void makeUpdater(bool installed) {
        Updater::Setup s;
        s.programDir = program;
        s.installedCopy = installed;
        s.downloadDir = downloads;
        // The tests look for this number in the written script. The script is never run, so no
        // process with that number is affected.
        s.playerPid = 4242;
        s.startupDelayMs = 0;
        s.quitPlayer = [this] { ++quits; };
        // Records the command line instead of running it, and returns true to report a successful
        // start.
        s.startScript = [this](const std::vector<std::string>& argv, std::string*) {
            started.push_back(argv);
            return true;
        };
        // Keeps the address of the updater's progress object, not a copy, so a test can watch the
        // count change during a download. The cancel function is kept too, and calling it plays
        // the part of the user cancelling.
        s.makeProgressWindow = [this](const DownloadProgress& p, std::function<void()> cancel) {
            progress = &p;
            cancelDownload = std::move(cancel);
            ++windowsShown;
            // A local class cannot use what the lambda captured, so the counter is handed in by
            // address.
            struct Window : UpdateProgressWindow {
                int* closed;
                explicit Window(int* c) : closed(c) {}
                void close() override { ++*closed; }
            };
            return std::unique_ptr<UpdateProgressWindow>(new Window(&windowsClosed));
        };
        updater = std::make_unique<Updater>(s);
    }
    // Runs the host's pending work first so that speech still queued there is included. The record
    // is emptied afterwards, so each call returns only what was said since the previous one.
    std::vector<std::string> spoken() {
        host.runPending();
        std::vector<std::string> out = *said;
        said->clear();
        return out;
    }
    // The files the download folder holds.
    size_t downloadsLeft() { return size_t(std::distance(fs::directory_iterator(downloads), fs::directory_iterator())); }

    // The first three are paths; archive and sums are the bodies the server sends. The tag carries
    // a leading v that the announcements drop: v2.0 is spoken as 2.0.
    std::string root, program, downloads, archive, sums, tag = "v2.0";
    size_t stallAfter = size_t(-1);
    // Declared after the members its handler reads for a reply, so they are constructed before it
    // and destroyed after it.
    IcyServer server{[this](const std::string& head) { return reply(head); }};
    testsupport::RecordingHost host;
    std::shared_ptr<std::vector<std::string>> said;
    std::unique_ptr<Updater> updater;
    std::vector<std::vector<std::string>> started;
    // Null until a progress window has been made.
    const DownloadProgress* progress = nullptr;
    std::function<void()> cancelDownload;
    int quits = 0, windowsShown = 0, windowsClosed = 0;
};

TEST_F(UpdaterTest, APortableCopyDownloadsVerifiesUnpacksAndRestarts) {
    makeUpdater(false);
    host.answers.push_back(true);
    updater->startCheck();
    ASSERT_TRUE(host.drain());  // the check's answer
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].caption, "Update Available");
    // The expected text is built from the same feed by the updater's own functions, so this checks
    // which release is offered, not the wording of the question.
    EXPECT_EQ(host.messages[0].text, updateQuestion(readReleaseFeed(feed(), true, buildCommit(), runningVersion())));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Update available. 2.0"});
    EXPECT_EQ(windowsShown, 1);
    ASSERT_TRUE(host.drain());  // the download's end
    EXPECT_EQ(windowsClosed, 1);
    // Still only the question: a successful update shows no further box.
    ASSERT_EQ(host.messages.size(), 1u) << host.messages.back().text;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"/bin/sh", program + "/update.sh"}));
    EXPECT_EQ(quits, 1);
    // The script holds what it needs, and the release is unpacked beside
    // the program, which is not touched yet.
    const std::string script = readFile(program + "/update.sh");
    // The newline belongs to the search, so a longer number such as 42420 would not match.
    EXPECT_NE(script.find("pid=4242\n"), std::string::npos);
    EXPECT_NE(script.find("source='" + program + "/update_temp/Voxtrellian-2.0-linux-x86_64'\n"), std::string::npos);
    EXPECT_EQ(readFile(program + "/update_temp/Voxtrellian-2.0-linux-x86_64/docs/readme.txt"), "the new readme");
    EXPECT_EQ(readFile(program + "/voxtrellian"), "old");
    // One entry remains after a successful update, whereas a refused or cancelled download leaves
    // none.
    EXPECT_EQ(downloadsLeft(), 1u);
}

// Versions are compared for equality only: the same one is no update, an
// older one is offered like a newer one.
TEST_F(UpdaterTest, TheSameVersionIsNoUpdateAndAnOlderOneIsOffered) {
    makeUpdater(false);
    // The feed is built when requested, so setting the tag after makeUpdater is early enough.
    tag = "v" + runningVersion();
    updater->startCheck();
    ASSERT_TRUE(host.drain());
    EXPECT_EQ(host.boxes(), std::vector<std::string>{"Check for Updates: No updates available. You are running the latest version."});
    EXPECT_EQ(spoken(), std::vector<std::string>{"No updates available. You are running the latest version."});

    // At start-up the same answer says nothing.
    host.messages.clear();
    updater->startStartupCheck();
    ASSERT_TRUE(host.drain());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(spoken().empty());

    tag = "v0.0.1";
    host.answers.push_back(false);
    updater->startStartupCheck();
    ASSERT_TRUE(host.drain());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, MessageKind::Question);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Update available. 0.0.1"});
    EXPECT_EQ(windowsShown, 0);  // No: nothing downloaded
    // Three checks, one feed request each; neither the checksum list nor the archive was asked
    // for.
    EXPECT_EQ(server.requests().size(), 3u);
}

// An installed copy is told and never downloads or writes anything.
TEST_F(UpdaterTest, AnInstalledCopyIsOnlyTold) {
    // No answer is queued, because an installed copy gets an information box rather than a
    // question.
    makeUpdater(true);
    updater->startCheck();
    ASSERT_TRUE(host.drain());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, MessageKind::Info);
    EXPECT_NE(host.messages[0].text.find("Latest version: 2.0\n\nThis copy of Voxtrellian was installed as a system "
                                         "package. Update it with your system's package manager."),
              std::string::npos)
        << host.messages[0].text;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(windowsShown, 0);
    EXPECT_EQ(downloadsLeft(), 0u);
    EXPECT_FALSE(fs::exists(program + "/update_temp"));
}

// A download that is not what the release published is refused and said
// so; nothing of it stays and nothing is started.
TEST_F(UpdaterTest, AChecksumMismatchRefusesToInstall) {
    makeUpdater(false);
    // A well-formed line for the right archive name with a digest of 64 f's, so the entry is found
    // and it is the comparison that fails.
    sums = std::string(64, 'f') + "  " + kArchiveName + "\n";
    host.answers.push_back(true);
    updater->startCheck();
    // The first drain brings the question, the second the end of the download with its error.
    ASSERT_TRUE(host.drain());
    ASSERT_TRUE(host.drain());
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1].caption, "Error");
    EXPECT_EQ(host.messages[1].text, kChecksumMismatchText);
    EXPECT_EQ(host.messages[1].kind, MessageKind::Error);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(downloadsLeft(), 0u);
    EXPECT_FALSE(fs::exists(program + "/update_temp"));
}

TEST_F(UpdaterTest, CancelMidDownloadLeavesNothingBehind) {
    makeUpdater(false);
    stallAfter = 1000;
    // The archive must be longer than the 1000 bytes sent before the stall, or the download could
    // finish before it is cancelled. The padding no longer matches sums, but the download never
    // gets as far as that comparison.
    archive += std::string(200000, 'x');
    host.answers.push_back(true);
    updater->startCheck();
    ASSERT_TRUE(host.drain());
    ASSERT_NE(progress, nullptr);
    // One deadline of 30 seconds covers both waits below, so a hung worker fails the test instead
    // of blocking it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress->received < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server has stalled, so the count rests at exactly 1000 and can be compared for equality.
    ASSERT_EQ(progress->received.load(), 1000u);
    EXPECT_EQ(downloadsLeft(), 1u);
    cancelDownload();
    // The window closes and the updater counts as idle as soon as cancel returns, without waiting
    // for the worker. The file on disk may outlast that moment, so its removal is polled for.
    EXPECT_EQ(windowsClosed, 1);
    EXPECT_FALSE(updater->downloading());
    // The worker ends and removes its partial file; then nothing is left.
    while (downloadsLeft() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(downloadsLeft(), 0u);
    // Pending host work is run after the updater is destroyed, to show that nothing left over from
    // the download brings up a box.
    updater.reset();
    host.runPending();
    EXPECT_EQ(host.messages.size(), 1u);  // the question only: a cancel says nothing
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(program + "/update_temp"));
}

TEST_F(UpdaterTest, AFailedCheckIsShownUnlessItRanAtStartUp) {
    makeUpdater(false);
    // A loopback port with no listener, so the connection fails without any outside network. The
    // silent start-up check runs first, while an empty message list still proves something.
    setServiceBaseUrl(WebService::GitHubApi, "http://127.0.0.1:" + std::to_string(IcyServer::closedPort()));
    updater->startStartupCheck();
    ASSERT_TRUE(host.drain());
    EXPECT_TRUE(host.messages.empty());
    updater->startCheck();
    ASSERT_TRUE(host.drain());
    EXPECT_EQ(host.boxes(), std::vector<std::string>{std::string("Check for Updates: ") + kNoConnectionText});
}

}  // namespace
