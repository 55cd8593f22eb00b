// The yt-dlp self-update against a loopback release site: the feed, the
// asset behind redirects, and the published SHA-256 list.  The "asset" is a
// small shell script, so an installed copy is proven to run.
#include "youtube/ytdlp_update.h"

#include "youtube/ytdlp_report.h"

#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "support/recording_host.h"
#include "youtube/youtube_env.h"
#include "youtube/ytdlp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace youtube;
using namespace youtubetest;

namespace {

// The expected hash comes from the system's sha256sum tool, so the updater's own hashing is
// checked against something independent. The tool prints 64 hex digits and then the file name,
// hence the cut at 64. Each call overwrites the same scratch file.
std::string sha256sum(const std::string& bytes, const std::string& dir) {
    const std::string path = dir + "/hashed";
    testsupport::writeFile(path, bytes);
    std::string out;
    EXPECT_EQ(testsupport::runCommand({"sha256sum", path}, &out), 0);
    return out.substr(0, 64);
}

// The release site.  Its fields are set before the first request.
class ReleaseSite {
public:
    // The handler captures this and reads the fields on each request, so a test can change the
    // answers between two updates without building a new site.
    ReleaseSite()
        : server_([this](const std::string& head) {
              // Held for the whole answer, so a request sees the fields either before or after a
              // test's change, never halfway.
              std::lock_guard<std::mutex> guard(lock);
              testsupport::HttpReply r;
              r.statusLine = "HTTP/1.1 200 OK";
              r.headers = {"Connection: close"};
              r.contentLength = true;
              const std::string target = testsupport::requestTarget(head);
              const std::string download = "/yt-dlp/yt-dlp/releases/latest/download/";
              if (target == "/repos/yt-dlp/yt-dlp/releases/latest") {
                  r.body = feed;
              } else if (target == download + "SHA2-256SUMS" && !sums.empty()) {
                  // An empty list does not get here: the request falls through to the 404 answer,
                  // which is how a release without checksums is played.
                  r.body = sums;
              } else if (target == download + "yt-dlp" || target.rfind("/hop/", 0) == 0) {
                  // Each hop of the redirect chain names the next.
                  const int hop = target[1] == 'h' ? std::stoi(target.substr(5)) : 0;
                  // The release address has 'y' after its first slash and counts as hop 0; for
                  // "/hop/2/yt-dlp" stoi reads the 2 and stops at the slash. With redirects = 1,
                  // hop 0 answers with a redirect to /hop/1/yt-dlp, and hop 1 is no longer below
                  // 1, so it gives the asset.
                  if (hop < redirects) {
                      r.statusLine = "HTTP/1.1 302 Found";
                      r.headers.push_back("Location: /hop/" + std::to_string(hop + 1) + "/yt-dlp");
                  } else if (truncated) {
                      // The server's own length header is switched off and replaced by one that
                      // promises 4096 bytes more than are sent, so the body ends before its stated
                      // length.
                      r.contentLength = false;
                      r.headers.push_back("Content-Length: " + std::to_string(asset.size() + 4096));
                      r.body = asset;
                  } else {
                      r.body = asset;
                  }
              } else {
                  r.statusLine = "HTTP/1.1 404 Not Found";
                  r.body = "Not Found";
              }
              return r;
          }) {}

    // The trailing slash is dropped because the request paths start with one of their own.
    std::string base() const {
        std::string url = server_.url("/");
        return url.substr(0, url.size() - 1);
    }
    // Counts the release address and each hop, since both end in "/yt-dlp". The feed and the
    // checksum list end differently and are left out.
    size_t assetRequests() const {
        size_t n = 0;
        for (const std::string& h : server_.requests())
            if (testsupport::requestTarget(h).ends_with("/yt-dlp")) ++n;
        return n;
    }

    // Held by the server while it answers; the test takes it to change them.
    std::mutex lock;
    std::string feed, sums, asset;
    int redirects = 1;
    bool truncated = false;

private:
    // Declared last, so it is built after the mutex and the fields its handler uses and destroyed
    // before them. Moved up, it could answer a request with members that do not exist yet or no
    // longer do.
    testsupport::IcyServer server_;
};

class YtdlpUpdate : public ::testing::Test {
protected:
    // The settings path is moved into the private folder first, so that an update which saves
    // settings writes there and not to the user's own file.
    void SetUp() override {
        useSettingsPath(folders_.root + "/Voxtrellian.ini");
        appSettings() = AppSettings{};
        std::lock_guard<std::mutex> guard(site_.lock);
        // There is no space after the colon of "tag_name" because releaseTagOf only reads the key
        // in that form.
        site_.feed = R"({"url": "x", "tag_name":")" + tag_ + R"(", "name": "yt-dlp )" + tag_ + R"("})";
        site_.asset = "#!/bin/sh\necho " + tag_ + "\n";
        // The list opens with a different hash for yt-dlp.exe, so a lookup that matched only the
        // start of a name would take the wrong one.
        site_.sums = sha256sum("other", folders_.root) + "  yt-dlp.exe\n" + sha256sum(site_.asset, folders_.root) +
                     "  yt-dlp\n";
        setServiceBaseUrl(WebService::GitHubApi, site_.base());
        setServiceBaseUrl(WebService::GitHubWeb, site_.base());
        fs::create_directories(folders_.root + "/data/Voxtrellian");
    }
    // Service addresses and settings are global to the process; left as they are, later tests
    // would call a server that is gone.
    void TearDown() override {
        setServiceBaseUrl(WebService::GitHubApi, "");
        setServiceBaseUrl(WebService::GitHubWeb, "");
        appSettings() = AppSettings{};
    }

    void installOldCopy() {
        writeScript(privateYtdlpPath(), "echo 2023.03.04\n");
    }
    static FetchControl quick() {
        FetchControl c;
        c.connectTimeoutMs = 5000;
        c.totalTimeoutMs = 20000;
        return c;
    }
    // A download is written beside the private copy under this name, so a file still there means
    // an update did not tidy up after itself.
    bool leftoverExists() const { return fs::exists(privateYtdlpPath() + ".new"); }

    // One value serves as the feed's tag, as what the asset prints when run and as the version
    // expected in the settings.
    const std::string tag_ = "2099.01.01";
    PrivateFolders folders_{"yt-update"};
    ReleaseSite site_;
    testsupport::RecordingHost host_;
};

}  // namespace

TEST_F(YtdlpUpdate, AVerifiedReleaseReplacesTheOldCopyAndItsTagIsRecorded) {
    installOldCopy();
    // Another copy is in use at the start, so the path check further down proves that the install
    // switches over to the private one.
    setYtdlpPath("/usr/bin/yt-dlp");
    appSettings().ytdlpVersion = "2023.03.04";

    BackgroundTask task;
    std::optional<YtdlpUpdateResult> result;
    startYtdlpUpdate(task, 0, [&](const YtdlpUpdateResult& r) { result = r; });
    // The update works in the background, and its result reaches the callback while the host
    // drains; before this the optional is still empty.
    ASSERT_TRUE(host_.drain());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->outcome, YtdlpUpdateResult::Outcome::Installed) << result->reason;

    EXPECT_EQ(ytdlpPath(), privateYtdlpPath());
    // Running the file shows that the downloaded bytes are in place and executable, beyond the
    // outcome merely saying so.
    EXPECT_EQ(runYtdlp({"--version"}).output, tag_ + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(privateYtdlpPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(leftoverExists());
    EXPECT_EQ(appSettings().ytdlpVersion, tag_);
    EXPECT_EQ(appSettings().ytdlpPath, privateYtdlpPath());
    // The tag must also have reached the file on disk, not just the settings in memory.
    EXPECT_NE(testsupport::readFile(folders_.root + "/Voxtrellian.ini").find("YtdlpVersion=" + tag_), std::string::npos);
}

TEST_F(YtdlpUpdate, AnythingUnverifiedIsRefusedAndTheOldCopyStays) {
    // A copy taken before any case spoils the list. The case without the asset cuts it after its
    // first line, which leaves the yt-dlp.exe entry alone.
    const std::string goodSums = site_.sums;
    struct Case {
        const char* what;
        std::function<void(ReleaseSite&)> spoil;
    } cases[] = {
        {"checksum mismatch", [](ReleaseSite& s) { s.asset += "tampered\n"; }},
        {"connection cut short", [](ReleaseSite& s) { s.truncated = true; }},
        {"list without the asset", [&](ReleaseSite& s) { s.sums = goodSums.substr(0, goodSums.find('\n') + 1); }},
        {"no checksum list", [](ReleaseSite& s) { s.sums.clear(); }},
        {"malformed hash", [](ReleaseSite& s) { s.sums = "abc  yt-dlp\n"; }},
        {"four redirects", [](ReleaseSite& s) { s.redirects = 4; }},
        {"feed without a tag", [](ReleaseSite& s) { s.feed = R"({"tag_name": "spaced"})"; }},
    };
    // Each round spoils one thing, runs the update and puts everything back, so a refusal can only
    // come from its own case. The old copy is written anew each time as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string asset = site_.asset, sums = site_.sums, feed = site_.feed;
        installOldCopy();
        setYtdlpPath("/usr/bin/yt-dlp");
        {
            std::lock_guard<std::mutex> guard(site_.lock);
            c.spoil(site_);
        }
        // The lock has to be released by now: the server takes it to answer, and this call waits
        // for those answers on the test's own thread.
        const YtdlpUpdateResult r = updateYtdlp("2023.03.04", quick());
        EXPECT_EQ(r.outcome, YtdlpUpdateResult::Outcome::Failed) << r.tag;
        EXPECT_EQ(testsupport::readFile(privateYtdlpPath()), "#!/bin/sh\necho 2023.03.04\n");
        EXPECT_FALSE(leftoverExists());
        EXPECT_EQ(ytdlpPath(), "/usr/bin/yt-dlp");
        std::lock_guard<std::mutex> guard(site_.lock);
        site_.asset = asset;
        site_.sums = sums;
        site_.feed = feed;
        site_.redirects = 1;
        site_.truncated = false;
    }
    // Three redirects are still followed.
    {
        std::lock_guard<std::mutex> guard(site_.lock);
        site_.redirects = 3;
    }
    // Together with the refused case of four, this fixes the limit at exactly three redirects.
    EXPECT_EQ(updateYtdlp("2023.03.04", quick()).outcome, YtdlpUpdateResult::Outcome::Installed);
}

TEST_F(YtdlpUpdate, TheSameTagDownloadsOnlyWhenTheCopyIsGone) {
    installOldCopy();
    // The installed script prints 2023.03.04, yet the update counts as current: the decision rests
    // on the tag passed in, not on running the copy.
    YtdlpUpdateResult r = updateYtdlp(tag_, quick());
    EXPECT_EQ(r.outcome, YtdlpUpdateResult::Outcome::UpToDate);
    EXPECT_EQ(site_.assetRequests(), 0u);

    fs::remove(privateYtdlpPath());
    r = updateYtdlp(tag_, quick());
    EXPECT_EQ(r.outcome, YtdlpUpdateResult::Outcome::Installed) << r.reason;
    EXPECT_TRUE(fs::exists(privateYtdlpPath()));
}

TEST_F(YtdlpUpdate, AFailedUpdateLeavesTheRecordedTagAlone) {
    appSettings().ytdlpVersion = "2023.03.04";
    {
        std::lock_guard<std::mutex> guard(site_.lock);
        // The checksum list was made from the asset as it was in SetUp, so the longer asset no
        // longer matches its hash.
        site_.asset += "tampered\n";
    }
    BackgroundTask task;
    std::optional<YtdlpUpdateResult> result;
    startYtdlpUpdate(task, 0, [&](const YtdlpUpdateResult& r) { result = r; });
    ASSERT_TRUE(host_.drain());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, YtdlpUpdateResult::Outcome::Failed);
    EXPECT_EQ(appSettings().ytdlpVersion, "2023.03.04");
    // No old copy was installed in this test, so a file here could only be the refused download.
    EXPECT_FALSE(fs::exists(privateYtdlpPath()));
    EXPECT_FALSE(leftoverExists());
}

TEST(YtdlpReleaseText, TagChecksumAndVersionOrder) {
    // With the key present twice, the first value counts.
    EXPECT_EQ(releaseTagOf(R"({"name":"x","tag_name":"2024.08.06","tag_name":"later"})"), "2024.08.06");
    EXPECT_EQ(releaseTagOf(R"({"tag_name": "2024.08.06"})"), "");  // the key is read without spaces
    EXPECT_EQ(releaseTagOf(R"({"tag_name":"unterminated)"), "");

    const std::string hash(64, 'a');
    // Upper-case digits come back in lower case, and the "*" before the name and the carriage
    // return after it are accepted.
    EXPECT_EQ(checksumFor(std::string(64, 'B') + " *yt-dlp\r\n", "yt-dlp"), std::string(64, 'b'));
    // The name must match whole: neither yt-dlp_linux nor yt-dlp.tar.gz passes for yt-dlp.
    EXPECT_EQ(checksumFor(hash + "  yt-dlp_linux\n" + hash + "  yt-dlp.tar.gz\n", "yt-dlp"), "");
    // The length of 64 is right, but "g" is not a hex digit, so the entry gives no hash.
    EXPECT_EQ(checksumFor(std::string(63, 'a') + "g  yt-dlp\n", "yt-dlp"), "");

    // Parts are compared from the left, so 2024.10 is ahead of 2024.08. When all shared parts are
    // equal, the longer one is newer: 2024.08.06 is older than 2024.08.06.1, but 2024.08.06.232808
    // is not older than 2024.08.06. Text that is no version is never reported as older.
    struct Case {
        const char *version, *tag;
        bool older;
    } cases[] = {
        {"2023.03.04", "2024.08.06", true},     {"2024.08.06", "2024.08.06", false},
        {"2024.08.06", "2024.08.06.1", true},   {"2024.10.22", "2024.08.06", false},
        {"2024.08.06.232808", "2024.08.06", false}, {"junk", "2024.08.06", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOlderYtdlpVersion(c.version, c.tag), c.older) << c.version << " " << c.tag;
}

TEST_F(YtdlpUpdate, TheReportSaysWhichCopyRunsAndOffersANewerRelease) {
    // With no copy set, the report turns into a warning that lists the places where one is looked
    // for.
    setYtdlpPath("");
    YtdlpReport r = ytdlpReport(false, quick());
    EXPECT_EQ(r.kind, MessageKind::Warning);
    EXPECT_NE(r.text.find("  - " + privateYtdlpPath() + "\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("/lib/yt-dlp\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("system PATH"), std::string::npos) << r.text;

    installOldCopy();
    setYtdlpPath(privateYtdlpPath());
    r = ytdlpReport(false, quick());
    EXPECT_EQ(r.kind, MessageKind::Question);
    EXPECT_EQ(r.latestTag, tag_);
    for (const std::string& part : std::vector<std::string>{
             "yt-dlp is working.\n\nPath: " + privateYtdlpPath() + "\nThis is the player's own copy",
          std::string("Version: 2023.03.04\n\nlibmpv (for video / fallback): not available\n"),
          "check the log file at:\n", "An update is available: yt-dlp " + tag_ + ". Install it now?"})
        EXPECT_NE(r.text.find(part), std::string::npos) << part << "\nin:\n" << r.text;

    // The copy found on PATH, already current: a plain report.
    const std::string onPath = folders_.root + "/yt-dlp";
    // The script writes a warning to stderr ahead of its version; the report must still show the
    // tag as the version and not the noise.
    writeScript(onPath, "echo 'WARNING: noise' >&2\necho " + tag_ + "\n");
    setYtdlpPath(onPath);
    r = ytdlpReport(true, quick());
    EXPECT_EQ(r.kind, MessageKind::Info);
    EXPECT_NE(r.text.find("system PATH.\nVersion: " + tag_ + "\n\nlibmpv (for video / fallback): available"),
              std::string::npos) << r.text;
    // This copy already prints the feed's tag, so nothing is offered and the report stays plain
    // information instead of a question.
    EXPECT_EQ(r.text.find("An update"), std::string::npos) << r.text;

    // A feed that cannot be read is said; a copy that prints nothing fails.
    setServiceBaseUrl(WebService::GitHubApi, "http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()));
    // Nothing listens on the closed port, so the feed request fails while the copy itself still
    // runs; the report then says only that the check failed.
    r = ytdlpReport(false, quick());
    EXPECT_NE(r.text.find("The latest yt-dlp release could not be checked."), std::string::npos) << r.text;
    testsupport::writeFile(onPath, "#!/bin/sh\nexit 0\n");
    r = ytdlpReport(false, quick());
    EXPECT_EQ(r.kind, MessageKind::Error);
    // Exit code 0 without output does not count as working. The whole text is compared, so the
    // error carries no version, libmpv or update part.
    EXPECT_EQ(r.text, "yt-dlp is present but failed to run.\n\nPath: " + onPath);
}
