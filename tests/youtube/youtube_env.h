// What the YouTube tests share: folders of the test's own for everything
// the player and yt-dlp write (cache, downloads, data, temporary files), and
// a loopback web site in place of the video site that the real yt-dlp can
// fetch from.  Its watch address redirects to a plain media file, which
// yt-dlp's generic extractor then downloads, so fetches run end to end
// with no internet.
#pragma once

#include "net/service_hosts.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "support/scoped_env.h"
#include "youtube/ytdlp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace youtubetest {

inline constexpr const char kDebianYtdlp[] = "/usr/bin/yt-dlp";

// Writes an executable shell script (the stand-ins for yt-dlp).
inline void writeScript(const std::string& path, const std::string& body) {
    testsupport::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// One second of tone as an M4A (AAC) file, made once.
inline const std::string& m4aTone() {
    static const std::string bytes = [] {
        const std::string path = testsupport::tempDir("youtube-tone") + "/tone.m4a";
        EXPECT_TRUE(testsupport::makeTone(path, 1.0)) << path;
        return testsupport::readFile(path);
    }();
    return bytes;
}

// The video site: "/watch?v=ID" redirects to "/media/ID.m4a", which serves
// the audio added for ID; anything else is 404.
class VideoSite {
public:
    VideoSite()
        : server_([this](const std::string& head) {
              testsupport::HttpReply r;
              r.statusLine = "HTTP/1.1 200 OK";
              r.headers = {"Connection: close"};
              r.contentLength = true;
              const std::string target = testsupport::requestTarget(head);
              const std::string watch = "/watch?v=";
              if (target.rfind(watch, 0) == 0) {
                  r.statusLine = "HTTP/1.1 302 Found";
                  r.headers.push_back("Location: /media/" + target.substr(watch.size()) + ".m4a");
                  return r;
              }
              const std::string prefix = "/media/";
              std::lock_guard<std::mutex> guard(lock_);
              if (target.rfind(prefix, 0) == 0 && target.size() > prefix.size() + 4) {
                  auto it = media_.find(target.substr(prefix.size(), target.size() - prefix.size() - 4));
                  if (it != media_.end()) {
                      r.headers.push_back("Content-Type: audio/mp4");
                      r.body = it->second;
                      return r;
                  }
              }
              r.statusLine = "HTTP/1.1 404 Not Found";
              r.body = "<html><body>No such video</body></html>";
              return r;
          }) {}

    std::string base() const {
        std::string url = server_.url("/");
        return url.substr(0, url.size() - 1);
    }
    // Requests whose target starts with `prefix`.
    size_t requestsFor(const std::string& prefix) const {
        const auto heads = server_.requests();
        return size_t(std::count_if(heads.begin(), heads.end(), [&](const std::string& h) {
            return testsupport::requestTarget(h).rfind(prefix, 0) == 0;
        }));
    }

    // The video `id` is `bytes` of audio.
    void addVideo(const std::string& id, std::string bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        media_[id] = std::move(bytes);
    }

private:
    std::mutex lock_;  // the server's threads read media_
    std::map<std::string, std::string> media_;
    testsupport::IcyServer server_;
};

// HOME and every XDG folder (and TMPDIR) inside `root`, the video site as
// the YouTube host, the Debian yt-dlp in use; all put back afterwards.
struct PrivateFolders {
    explicit PrivateFolders(const std::string& name)
        : root(testsupport::tempDir(name)),
          home("HOME", root.c_str()),
          config("XDG_CONFIG_HOME", (root + "/config").c_str()),
          data("XDG_DATA_HOME", (root + "/data").c_str()),
          cache("XDG_CACHE_HOME", (root + "/cache").c_str()),
          tmp("TMPDIR", (root + "/tmp").c_str()) {
        for (const char* d : {"/config", "/data", "/cache", "/tmp"}) ::mkdir((root + d).c_str(), 0700);
    }
    ~PrivateFolders() {
        setServiceBaseUrl(WebService::YouTubeSite, "");
        youtube::setYtdlpPath("");
    }
    void useSite(const VideoSite& site) { setServiceBaseUrl(WebService::YouTubeSite, site.base()); }
    static bool useDebianYtdlp() {
        youtube::setYtdlpPath(kDebianYtdlp);
        return ::access(kDebianYtdlp, X_OK) == 0;
    }

    std::string root;
    testsupport::ScopedEnv home, config, data, cache, tmp;
};

// A private data folder (where the player keeps its own copy of yt-dlp)
// and a PATH of one folder, root/bin, for stand-ins of yt-dlp; no yt-dlp is
// in use afterwards.
struct StandInFolders : ::testing::Test {
    explicit StandInFolders(const std::string& name = "ytdlp") : root(testsupport::tempDir(name)) {
        for (const char* d : {"/data", "/data/Voxtrellian", "/bin"}) ::mkdir((root + d).c_str(), 0755);
    }
    void TearDown() override { youtube::setYtdlpPath(""); }

    std::string root;
    testsupport::ScopedEnv data{"XDG_DATA_HOME", (root + "/data").c_str()};
    testsupport::ScopedEnv path{"PATH", (root + "/bin").c_str()};
};

}  // namespace youtubetest
