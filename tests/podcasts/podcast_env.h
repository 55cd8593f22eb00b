// What the podcast tests share: a loopback server that serves documents by
// path (and can ask for Basic credentials), a UI host whose confirmations
// the test answers, speech written down instead of spoken, and the real
// database in a folder of the test's own.
#pragma once

#include "net/http_fetch.h"
#include "persistence/app_database.h"
#include "shell/ui_host.h"
#include "playback/speech_settings.h"
#include "speech/announcer.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace podcasttest {

// Short limits: a broken test fails in seconds, not minutes.
inline FetchControl quickFetch() {
    FetchControl c;
    c.connectTimeoutMs = 5000;
    c.totalTimeoutMs = 20000;
    return c;
}

// Serves `documents` by request target; 404 with an HTML page for anything
// else.  Paths in `protectedPaths` answer 401 unless the request carries
// Basic credentials for `user` / `password`.
class FeedServer {
public:
    FeedServer()
        : server_([this](const std::string& head) {
              testsupport::HttpReply r;
              r.statusLine = "HTTP/1.1 200 OK";
              r.headers = {"Connection: close"};  // one request per connection
              r.contentLength = true;
              std::string target = testsupport::requestTarget(head);
              auto it = documents.find(target);
              if (it == documents.end()) {
                  r.statusLine = "HTTP/1.1 404 Not Found";
                  r.body = "<html><head><title>404 Not Found</title></head><body>No such feed</body></html>";
              } else if (protectedPaths.count(target) &&
                         testsupport::requestHeader(head, "Authorization") !=
                             testsupport::basicAuthorization(user, password)) {
                  r.statusLine = "HTTP/1.1 401 Unauthorized";
                  r.headers.push_back("WWW-Authenticate: Basic realm=\"members\"");
                  r.body = "<html>Members only</html>";
              } else {
                  r.body = it->second;
              }
              return r;
          }) {}
    std::string url(const std::string& path) const { return server_.url(path); }
    std::vector<std::string> requests() const { return server_.requests(); }

    // Set before the first request, read on the server's threads after.
    std::map<std::string, std::string> documents;
    std::map<std::string, bool> protectedPaths;
    std::string user, password;

private:
    testsupport::IcyServer server_;
};

// A fresh database and speech for every test.
class PodcastTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::tempDir("podcasts-" +
                                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        appDatabase().close();
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        setUiHost(&host_);
        said_ = std::make_shared<std::vector<std::string>>();
        setSpeechOutput(std::make_unique<SpeechOutput>(std::make_unique<testsupport::SpeechRecorder>(said_),
                                                       ScreenReaderDetector([] { return true; })));
        installSpeechPolicy();
        startSpeech();
    }
    void TearDown() override {
        shutdownSpeech();
        setSpeechOutput(nullptr);
        setUiHost(nullptr);
        appDatabase().close();
    }

    // Everything spoken since the last call, one utterance per element
    // (announcements that queue up together are spoken as one).
    std::vector<std::string> spoken() {
        host_.runPending();
        std::vector<std::string> out = *said_;
        said_->clear();
        return out;
    }

    // Plays the GUI thread until `done`, for at most a minute.
    template <typename Done>
    bool waitUntil(Done done) {
        for (int i = 0; i < 12000; ++i) {
            host_.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::string dir_;
    testsupport::RecordingHost host_;
    std::shared_ptr<std::vector<std::string>> said_;
};

}  // namespace podcasttest
