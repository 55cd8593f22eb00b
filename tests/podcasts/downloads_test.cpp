// Saving episodes: the names a feed can make, the plan for a batch, and the
// queue against a loopback server, with the GUI thread played by the test.
#include "podcasts/downloads.h"

#include "podcast_env.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using podcasttest::PodcastTest;
using testsupport::HttpReply;
using testsupport::IcyServer;

namespace {

// The names in `dir`, hidden ones included, sorted.
Episode episode(std::string title, std::string audioUrl) {
    Episode e;
    e.title = std::move(title);
    e.audioUrl = std::move(audioUrl);
    return e;
}

std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isValidUtf8Text(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Distinct bytes for each episode, so a mix-up between files shows.
std::string episodeBody(int n, size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = char((i * 7 + size_t(n) * 31 + i / 251) & 0xFF);
    return body;
}

// Holds each reply until the test lets it go, so the test decides when a
// transfer ends.  Opens everything when destroyed, so the server's threads
// can finish.
class Gate {
public:
    ~Gate() { openAll(); }
    void open(const std::string& target) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            opened_.insert(target);
        }
        changed_.notify_all();
    }
    void openAll() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            all_ = true;
        }
        changed_.notify_all();
    }
    // On the server's thread.
    void pass(const std::string& target) {
        std::unique_lock<std::mutex> wait(lock_);
        changed_.wait(wait, [&] { return all_ || opened_.count(target) > 0; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<std::string> opened_;
    bool all_ = false;
};

HttpReply okReply(std::string body) {
    HttpReply r;
    r.statusLine = "HTTP/1.1 200 OK";
    r.headers = {"Connection: close"};  // one request per connection
    r.contentLength = true;
    r.body = std::move(body);
    return r;
}

// A loopback server whose replies wait at a gate until the test opens it
// for their request target.
class GatedServer {
public:
    explicit GatedServer(std::function<HttpReply(const std::string& target)> reply) : reply_(std::move(reply)) {}
    ~GatedServer() { gate.openAll(); }  // before the server joins its threads
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> requests() const { return server_.requests(); }
    bool waitForRequests(size_t n) const { return server_.waitForRequests(n); }

    Gate gate;

private:
    std::function<HttpReply(const std::string&)> reply_;
    IcyServer server_{[this](const std::string& head) {
        const std::string target = testsupport::requestTarget(head);
        gate.pass(target);
        return reply_(target);
    }};
};

class DownloadTest : public PodcastTest {
protected:
    void SetUp() override {
        PodcastTest::SetUp();
        folder_ = dir_ + "/episodes";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }

    bool idle(const DownloadManager& m) {
        return waitUntil([&] {
            DownloadStatus s = m.status();
            return s.active == 0 && s.pending == 0;
        });
    }
    // Short connect limits: a broken test fails in seconds.
    static FetchControl quick() {
        FetchControl c = downloadFetchControl();
        c.connectTimeoutMs = 5000;
        c.stallTimeoutMs = 20000;
        return c;
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

}  // namespace

// ---- Names

TEST(DownloadNames, SanitizedNamesStayOneNameInsideTheFolder) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Episode 12: What? \"Why\" <now>|*", "Episode 12_ What_ _Why_ _now___"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/", "_"},
        {"a\\b/c", "a_b_c"},
        {"..", ""},
        {"...", ""},
        {" . . ", ""},
        {".hidden. ", "hidden"},
        {"tab\there\nnew\x7F" "del\x01", "tab_here_new_del_"},
        {"C1 \xC2\x85 and \xC2\x9F kept \xC2\xA0 nbsp", "C1 _ and _ kept \xC2\xA0 nbsp"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"},
        {"bad \xFF\xC3 bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
        {std::string("nul\0in", 6), "nul_in"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(sanitizeFileName(c.in), c.out) << c.in;
}

TEST(DownloadNames, LongTitlesAreCutOnACharacterBoundary) {
    // 1,000 characters of two bytes each, then one of one byte: the cut
    // falls inside a character whichever way the count goes.
    for (std::string prefix : {"", "x"}) {
        std::string title = prefix;
        for (int i = 0; i < 1000; ++i) title += "\xC3\xA9";
        std::string name = sanitizeFileName(title);
        SCOPED_TRACE(prefix);
        EXPECT_LE(name.size(), kMaxFileNameBaseBytes);
        EXPECT_GE(name.size(), kMaxFileNameBaseBytes - 1);
        EXPECT_TRUE(isValidUtf8Text(name));
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    // A cut that leaves dots or spaces at the end is trimmed again.
    std::string dotted = std::string(kMaxFileNameBaseBytes - 2, 'a') + " ...tail";
    EXPECT_EQ(sanitizeFileName(dotted), std::string(kMaxFileNameBaseBytes - 2, 'a'));
}

TEST(DownloadNames, ExtensionsFromUrls) {
    struct Case {
        std::string url, ext;
    } cases[] = {
        {"https://cdn.example.org/feed/episode?id=4", ".mp3"},
        {"https://cdn.example.org/file.m4a?x=1", ".m4a"},
        {"https://cdn.example.org/a.b/Show.OGG#t=30", ".OGG"},
        {"https://tracker.example/redirect.mp3/cdn.example.org/ep.opus?u=1.2", ".opus"},
        {"https://example.com", ".mp3"},
        {"https://example.com/", ".mp3"},
        {"https://cdn.example.org/file.", ".mp3"},
        {"https://cdn.example.org/file.verylongextension", ".mp3"},
        {"https://cdn.example.org/file.mp3%2F..%2Fx", ".mp3"},
        {"https://cdn.example.org/file.m p3", ".mp3"},
        {"https://cdn.example.org/file.\xC3\xA9t\xC3\xA9", ".mp3"},
        {"https://cdn.example.org/file.a\x01", ".mp3"},
        {"file.flac", ".flac"},
        {"https://cdn.example.org/ep.MP4", ".MP4"},
        // Types a desktop would run or open as something else.
        {"https://evil.example/launch.desktop", ".mp3"},
        {"https://evil.example/ep.sh?x=.mp3", ".mp3"},
        {"https://evil.example/ep.html", ".mp3"},
        {"", ".mp3"},
    };
    for (auto& c : cases) EXPECT_EQ(fileExtensionFromUrl(c.url), c.ext) << c.url;
}

// ---- Choosing destinations

TEST_F(DownloadTest, FolderForAFeed) {
    EXPECT_EQ(episodeDownloadFolder("", true, "Show"), "");
    EXPECT_EQ(episodeDownloadFolder(folder_ + "/", false, "Show"), folder_);
    EXPECT_EQ(episodeDownloadFolder(folder_, true, "Show: Live"), folder_ + "/Show_ Live");
    struct stat st;
    ASSERT_EQ(::stat((folder_ + "/Show_ Live").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Again: an existing folder is fine.
    EXPECT_EQ(episodeDownloadFolder(folder_, true, "Show: Live"), folder_ + "/Show_ Live");
    // Names that would leave the folder, or name nothing, stay in it.
    for (std::string feed : {"..", "/", "../..", "", " . "}) {
        SCOPED_TRACE(feed);
        std::string sub = episodeDownloadFolder(folder_, true, feed);
        EXPECT_EQ(sub.rfind(folder_, 0), 0u);
        EXPECT_EQ(sub.find("/..", folder_.size()), std::string::npos);
    }
    EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"Show_ Live", "_"}));
}

TEST_F(DownloadTest, PlanNamesSkipsAndNumbers) {
    testsupport::writeFile(file("Old news.mp3"), "kept");
    testsupport::writeFile(file("Twin (2).mp3"), "someone else's");
    std::vector<Episode> episodes = {
        episode("Twin", "https://e.example/1.mp3"),
        episode("Twin", "https://e.example/2.mp3"),
        episode("Old news", "https://e.example/old.mp3"),
        episode("No audio", ""),
        episode("Twin", "https://e.example/3.mp3"),
        episode("Twin", "https://e.example/4.m4a"),
        episode("?:", "https://e.example/q"),
        episode("...", "https://e.example/dots.ogg"),
        episode("../escape", "https://e.example/e.mp3"),
    };
    std::vector<const Episode*> chosen;
    for (const Episode& e : episodes) chosen.push_back(&e);
    DownloadPlan plan = planEpisodeDownloads(chosen, folder_);
    EXPECT_EQ(plan.skipped, 2);
    std::vector<DownloadRequest> expected = {
        {"https://e.example/1.mp3", file("Twin.mp3")},
        // "Twin (2).mp3" is on disk already: the next free number.
        {"https://e.example/2.mp3", file("Twin (3).mp3")},
        {"https://e.example/3.mp3", file("Twin (4).mp3")},
        {"https://e.example/4.m4a", file("Twin.m4a")},
        {"https://e.example/q", file("__.mp3")},
        {"https://e.example/dots.ogg", file("episode.ogg")},
        {"https://e.example/e.mp3", file("_escape.mp3")},
    };
    ASSERT_EQ(plan.batch.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.batch[i].url, expected[i].url) << i;
        EXPECT_EQ(plan.batch[i].destination, expected[i].destination) << i;
    }
    EXPECT_TRUE(planEpisodeDownloads(chosen, "").batch.empty());
    // Only the names were chosen: nothing was written.
    EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"Old news.mp3", "Twin (2).mp3"}));
}

// ---- The queue

TEST(DownloadStatusText, OneShortLineThatMovesInTens) {
    struct Case {
        DownloadStatus s;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{2, 1, 5, 1, 1, 400, 1000}, "2 of 5 done, 1 failed, 2 running, 40%"},
        {{2, 1, 5, 1, 1, 499, 1000}, "2 of 5 done, 1 failed, 2 running, 40%"},
        {{1, 0, 1, 0, 0, 999, 1000}, "0 of 1 done, 1 running, 90%"},
        {{1, 0, 1, 0, 0, 5000, 0}, "0 of 1 done, 1 running"},
        // More than announced (a wrong Content-Length) stays at 100 %.
        {{1, 0, 1, 0, 0, 5000, 1000}, "0 of 1 done, 1 running, 100%"},
        {{0, 0, 5, 5, 0, 0, 0}, "5 of 5 done"},
        {{0, 0, 3, 0, 3, 0, 0}, "3 of 3 done, 3 failed"},
    };
    for (auto& c : cases) EXPECT_EQ(downloadStatusText(c.s), c.text) << c.text;
}

// Five episodes run three at a time, the fourth only once one has ended;
// one summary is spoken after the last.  Every other one is served without
// a Content-Length; the files hold exactly the bytes served.
TEST_F(DownloadTest, FiveRunThreeAtATimeWithOneSummary) {
    struct Case {
        const char* name;
        std::string missing;  // the target that answers 404, if any
        std::string summary;
    } cases[] = {
        {"all arrive", "", "5 downloads complete"},
        {"one is missing", "/ep3.mp3", "4 complete, 1 failed: the server answered 404"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder_ + "/" + (c.missing.empty() ? "all" : "some");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        IcyServer server([&](const std::string& head) {
            const std::string target = testsupport::requestTarget(head);
            const int n = target[3] - '0';
            HttpReply r = okReply(episodeBody(n, 150'000 + size_t(n) * 1000));
            r.contentLength = n % 2 == 1;
            if (target == c.missing) {
                r = okReply("<html>No such episode</html>");
                r.statusLine = "HTTP/1.1 404 Not Found";
            }
            return r;
        });
        // Forwards each request once the test opens its gate: the test says
        // when each transfer ends.
        GatedServer gated([&](const std::string& target) {
            HttpReply r = okReply("");
            r.statusLine = "HTTP/1.1 302 Found";
            r.headers.push_back("Location: " + server.url(target));
            return r;
        });
        DownloadManager manager;
        manager.setTransferLimits(quick());
        std::vector<DownloadRequest> list;
        for (int n = 1; n <= 5; ++n)
            list.push_back({gated.url("/ep" + std::to_string(n) + ".mp3"), dir + "/" + std::to_string(n) + ".mp3"});
        manager.enqueueDownloads(list);

        DownloadStatus s = manager.status();
        EXPECT_EQ(s.active, 3);
        EXPECT_EQ(s.pending, 2);
        EXPECT_EQ(s.batchTotal, 5);
        ASSERT_TRUE(gated.waitForRequests(3));
        // Let them end one at a time; each end makes room for one more.
        for (int n = 1; n <= 5; ++n) {
            // The fourth and fifth are asked for only after the first and second ended.
            EXPECT_LE(gated.requests().size(), size_t(2 + n));
            gated.gate.open("/ep" + std::to_string(n) + ".mp3");
            ASSERT_TRUE(waitUntil([&] {
                DownloadStatus now = manager.status();
                return now.batchSucceeded + now.batchFailed == n;
            }));
            if (n < 5) {
                EXPECT_TRUE(spoken().empty()) << n;
            }
            s = manager.status();
            EXPECT_EQ(s.active, std::min(3, 5 - n));
            EXPECT_EQ(s.pending, std::max(0, 2 - n));
            if (n <= 2) {
                ASSERT_TRUE(gated.waitForRequests(size_t(3 + n)));
            }
        }
        EXPECT_EQ(spoken(), std::vector<std::string>{c.summary});
        EXPECT_EQ(manager.status().batchTotal, 5);

        std::vector<std::string> expectedFiles;
        for (int n = 1; n <= 5; ++n) {
            const std::string name = std::to_string(n) + ".mp3";
            if (c.missing == "/ep" + name) continue;
            expectedFiles.push_back(name);
            EXPECT_TRUE(testsupport::readFile(dir + "/" + name) == episodeBody(n, 150'000 + size_t(n) * 1000)) << name;
        }
        // No temporary files, and no error page under an episode's name.
        EXPECT_EQ(listFolder(dir), expectedFiles);
        host_.runPending();
        EXPECT_TRUE(spoken().empty());
    }
}

TEST_F(DownloadTest, TheSameUrlOrFileTwiceAddsNothing) {
    const std::string body = episodeBody(1, 20'000);
    GatedServer server([&](const std::string&) { return okReply(body); });
    testsupport::writeFile(file("mine.mp3"), "mine");
    DownloadManager manager;
    manager.setTransferLimits(quick());
    manager.enqueueDownload(server.url("/a.mp3"), file("a.mp3"));
    ASSERT_TRUE(server.waitForRequests(1));
    manager.enqueueDownload(server.url("/a.mp3"), file("other.mp3"));  // the URL is running
    manager.enqueueDownload(server.url("/c.mp3"), file("mine.mp3"));   // the file exists
    manager.enqueueDownloads({
        {server.url("/a.mp3"), file("b.mp3")},      // the URL is running
        {server.url("/b.mp3"), file("a.mp3")},      // a running transfer writes that file
        {server.url("/d.mp3"), file("mine.mp3")},   // the file exists
    });
    DownloadStatus s = manager.status();
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.batchTotal, 1);
    server.gate.openAll();
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Download complete"});
    EXPECT_TRUE(testsupport::readFile(file("a.mp3")) == body);
    EXPECT_EQ(testsupport::readFile(file("mine.mp3")), "mine");
    EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"a.mp3", "mine.mp3"}));
    EXPECT_EQ(server.requests().size(), 1u);

    // Within one list the first of a URL wins.
    manager.enqueueDownloads({{server.url("/e.mp3"), file("e.mp3")}, {server.url("/e.mp3"), file("e2.mp3")}});
    EXPECT_EQ(manager.status().batchTotal, 1);
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Download complete"});
    EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"a.mp3", "e.mp3", "mine.mp3"}));
}

// A batch of one says how it went; a failed one leaves nothing behind,
// neither under the episode's name nor as a temporary file.
TEST_F(DownloadTest, SingleDownloadsSucceedOrLeaveNothing) {
    const std::string body = episodeBody(2, 123'457);
    IcyServer server([&](const std::string& head) {
        const std::string target = testsupport::requestTarget(head);
        HttpReply r = okReply(body);
        if (target == "/tracker") {
            r.statusLine = "HTTP/1.1 302 Found";
            r.headers.push_back("Location: /media/ep.mp3?token=1");
            r.body.clear();
        } else if (target == "/missing") {
            r.statusLine = "HTTP/1.1 404 Not Found";
            r.body = "<html>Not Found</html>";
        } else if (target == "/cut") {
            r.maxBytes = 60'000;  // announces all, sends about half, closes
        }
        return r;
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(IcyServer::closedPort()) + "/ep.mp3";
    struct Case {
        std::string url, name, said;
    } cases[] = {
        {server.url("/tracker"), "redirected.mp3", "Download complete"},
        {server.url("/missing"), "missing.mp3", "Download failed: the server answered 404"},
        {server.url("/cut"), "cut.mp3", "Download failed: transferred a partial file"},
        {refused, "refused.mp3", "Download failed: couldn't connect to server"},
        {"ftp://127.0.0.1/ep.mp3", "ftp.mp3",
         "Download failed: unsupported URL scheme (expected http:// or https://)"},
        // The folder is gone: the file cannot be made.
        {server.url("/plain"), "no/such/folder/x.mp3",
         "Download failed: cannot write to " + folder_ + "/no/such/folder: the folder does not exist"},
    };
    DownloadManager manager;
    manager.setTransferLimits(quick());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.enqueueDownload(c.url, file(c.name));
        ASSERT_TRUE(idle(manager));
        EXPECT_EQ(spoken(), std::vector<std::string>{c.said});
        DownloadStatus s = manager.status();
        EXPECT_EQ(s.batchTotal, 1);
        EXPECT_EQ(s.batchSucceeded, c.said == "Download complete" ? 1 : 0);
    }
    EXPECT_TRUE(testsupport::readFile(file("redirected.mp3")) == body);
    EXPECT_EQ(listFolder(folder_), std::vector<std::string>{"redirected.mp3"});
}

// A full disk is said as such, and a folder that may not be written names
// itself; nothing of either transfer stays behind.  The full disk is a
// small tmpfs, which needs the right to mount (root in the test container).
TEST_F(DownloadTest, WriteFailuresSayWhy) {
    IcyServer server([](const std::string&) { return okReply(episodeBody(1, 400'000)); });
    DownloadManager manager;
    manager.setTransferLimits(quick());

    const std::string small = folder_ + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0) {
        manager.enqueueDownload(server.url("/big.mp3"), small + "/big.mp3");
        ASSERT_TRUE(idle(manager));
        EXPECT_EQ(spoken(), std::vector<std::string>{"Download failed: the disk is full"});
        EXPECT_TRUE(listFolder(small).empty());
        ::umount2(small.c_str(), MNT_DETACH);
    } else {
        std::printf("[ note     ] no tmpfs mount here (%s): the full disk is not tried\n", std::strerror(errno));
    }

    const std::string locked = folder_ + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    if (::access(locked.c_str(), W_OK) != 0) {  // root may write anywhere
        manager.enqueueDownload(server.url("/ep.mp3"), locked + "/ep.mp3");
        ASSERT_TRUE(idle(manager));
        EXPECT_EQ(spoken(), std::vector<std::string>{"Download failed: cannot write to " + locked +
                                                     ": permission denied"});
    }
    ::chmod(locked.c_str(), 0700);
}

// An existing file is never replaced, even one that appears while the
// transfer runs; a temporary file a killed run left behind is removed, not
// stepped around.
TEST_F(DownloadTest, NeverReplacesAFile) {
    GatedServer server([](const std::string&) { return okReply(episodeBody(3, 30'000)); });
    testsupport::writeFile(file(".stale.mp3.part"), "left by a killed run");
    DownloadManager manager;
    manager.setTransferLimits(quick());
    manager.enqueueDownloads({{server.url("/taken.mp3"), file("taken.mp3")},
                              {server.url("/stale.mp3"), file("stale.mp3")}});
    ASSERT_TRUE(server.waitForRequests(2));
    testsupport::writeFile(file("taken.mp3"), "saved by another program meanwhile");
    server.gate.openAll();
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"1 complete, 1 failed: a file of that name appeared meanwhile"});
    EXPECT_EQ(testsupport::readFile(file("taken.mp3")), "saved by another program meanwhile");
    EXPECT_TRUE(testsupport::readFile(file("stale.mp3")) == episodeBody(3, 30'000));
    EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"stale.mp3", "taken.mp3"}));
    struct stat st {};
    ASSERT_EQ(::stat(file("stale.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Enqueueing while a batch runs adds to it: the one summary counts all.
TEST_F(DownloadTest, EnqueueingDuringABatchJoinsIt) {
    GatedServer server([](const std::string&) { return okReply(episodeBody(4, 10'000)); });
    DownloadManager manager;
    manager.setTransferLimits(quick());
    manager.enqueueDownload(server.url("/1.mp3"), file("1.mp3"));
    manager.enqueueDownloads({{server.url("/2.mp3"), file("2.mp3")}, {server.url("/3.mp3"), file("3.mp3")}});
    EXPECT_EQ(manager.status().batchTotal, 3);
    server.gate.openAll();
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"3 downloads complete"});
    // Once idle, the next enqueue starts a new batch.
    manager.enqueueDownload(server.url("/4.mp3"), file("4.mp3"));
    DownloadStatus s = manager.status();
    EXPECT_EQ(s.batchTotal, 1);
    EXPECT_EQ(s.batchSucceeded, 0);
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Download complete"});
}

// At exit every transfer ends at once: nothing that looks finished stays,
// nothing pending starts, nothing is spoken, and late events are dropped.
TEST_F(DownloadTest, CancelAtExitLeavesNoFilesAndSaysNothing) {
    IcyServer server([](const std::string& head) {
        HttpReply r = okReply(std::string(100'000, 'b'));
        if (testsupport::requestTarget(head) != "/quick.mp3") r.stallAfter = 10'000;
        return r;
    });
    DownloadManager manager;
    // Default limits: only the cancel can end a stalled transfer soon.
    std::vector<DownloadRequest> list;
    for (int n = 1; n <= 5; ++n)
        list.push_back({server.url("/" + std::to_string(n) + ".mp3"), file(std::to_string(n) + ".mp3")});
    manager.enqueueDownloads(list);
    ASSERT_TRUE(waitUntil([&] { return manager.status().bytesReceived == 30'000; }));
    DownloadStatus s = manager.status();
    EXPECT_EQ(s.bytesExpected, 300'000u);
    EXPECT_EQ(downloadStatusText(s), "0 of 5 done, 3 running, 10%");
    // Three hidden temporary files, nothing else.
    std::vector<std::string> names = listFolder(folder_);
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& n : names) EXPECT_EQ(n[0], '.') << n;

    manager.cancelAllDownloads();
    EXPECT_EQ(listFolder(folder_), std::vector<std::string>{});
    s = manager.status();
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.pending, 0);
    host_.runPending();
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(server.requests().size(), 3u);

    // The manager works again afterwards.
    manager.enqueueDownload(server.url("/quick.mp3"), file("quick.mp3"));
    ASSERT_TRUE(idle(manager));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Download complete"});
    EXPECT_EQ(listFolder(folder_), std::vector<std::string>{"quick.mp3"});
}

// A manager destroyed with its transfers' ends still on the GUI queue: the
// queued events find nothing to touch and say nothing.
TEST_F(DownloadTest, EventsQueuedForADestroyedManagerAreDropped) {
    IcyServer server([](const std::string&) { return okReply("tiny episode"); });
    {
        DownloadManager manager;
        manager.setTransferLimits(quick());
        manager.enqueueDownloads({{server.url("/1.mp3"), file("1.mp3")}, {server.url("/2.mp3"), file("2.mp3")}});
        // Both done on disk; their ends are queued (or about to be), not
        // handled: the GUI thread does not run meanwhile.
        for (int i = 0; i < 12000 && listFolder(folder_) != std::vector<std::string>{"1.mp3", "2.mp3"}; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(listFolder(folder_), (std::vector<std::string>{"1.mp3", "2.mp3"}));
    }
    host_.runPending();
    EXPECT_TRUE(spoken().empty());
}
