// Playing and downloading YouTube results as the dialog asks: the real
// yt-dlp fetching from the loopback video site into the cache, the real
// engine playing the file on the no-sound device, and what is said.
#include "youtube/youtube_playback.h"

#include "playback/playback_env.h"
#include "playback/status_text.h"
#include "playback/track_info.h"
#include "youtube/youtube_cache.h"
#include "youtube/youtube_commands.h"
#include "youtube/youtube_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace youtube;
using namespace youtubetest;

namespace {

// Stands in for the video engine: writes down what it is handed.
struct RecordingVideoTarget : EnginePlayTarget {
    // Returning true tells the player that the video opened, so it goes on to announce it. The
    // entry has the form "url | title", which lets a test check both with one string.
    bool openVideoUrl(const std::string& url, const std::string& title) override {
        videoOpens.push_back(url + " | " + title);
        return true;
    }
    // The plain EnginePlayTarget reports failure in these tests where this one reports a video
    // playing, so the two targets cover both sides of each fallback.
    bool videoEngineAvailable() const override { return true; }
    std::vector<std::string> videoOpens;
};

// Only the id varies: a result made with "missing" still carries the title "Morning Tone", which
// is why that title shows up beside the id in the expected video opens.
YouTubeResult tone(const std::string& id = "abc123") {
    YouTubeResult r;
    r.id = id;
    r.title = "Morning Tone";
    r.channel = "Test Channel";
    return r;
}

class YouTubePlayback : public playbacktest::PlaybackTest {
protected:
    // The site knows "abc123" alone, so any other id makes the fetch fail. A failed assertion here
    // keeps the test body from running at all.
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(PrivateFolders::useDebianYtdlp()) << "the yt-dlp package is needed";
        site_.addVideo("abc123", m4aTone());
        folders_.useSite(site_);
    }

    // Everything said until the player's fetches ended, as one text.
    std::string saidWhenDone(YouTubePlayer& player) {
        // Reading spoken() also empties it, so the text holds only what was said since the last
        // read. A test that has already checked the opening message does not see it again here.
        EXPECT_TRUE(waitUntil([&] { return !player.busy(); }));
        std::string all;
        for (const std::string& s : spoken()) all += s + "\n";
        return all;
    }

    PrivateFolders folders_{"yt-play"};
    VideoSite site_;
};

}  // namespace

TEST_F(YouTubePlayback, AFetchedVideoPlaysUnderItsTitleAndTheSecondPlayComesFromTheCache) {
    appSettings().speakTrackChange = true;
    EnginePlayTarget target;
    YouTubePlayer player(target);
    player.play(tone());
    // play() returns while the fetch is still running, so the player is busy and only the opening
    // message has been said.
    EXPECT_TRUE(player.busy());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Downloading audio"});
    const std::string said = saidWhenDone(player);
    EXPECT_NE(said.find("Test Channel - Morning Tone"), std::string::npos) << said;
    EXPECT_NE(said.find("Playing"), std::string::npos) << said;
    // The word is looked for because a play from the cache announces itself with it; a first play
    // must not.
    EXPECT_EQ(said.find("cache"), std::string::npos) << said;

    // The cached file is named after the id, not the title, so the window title checked below
    // cannot come from the file name.
    const std::string cached = youtubeCacheDir() + "/yt-abc123.m4a";
    EXPECT_EQ(playlist().entries(), std::vector<std::string>{cached});
    EXPECT_TRUE(playing());
    EXPECT_NE(windowTitle().find("Morning Tone"), std::string::npos) << windowTitle();
    const size_t requests = site_.requestsFor("/");

    // Playback is stopped first, so that playing() further down can only be true because of the
    // second play.
    playback::stop();
    player.play(tone());
    EXPECT_FALSE(player.busy());  // no fetch: it opened at once
    const std::string again = saidWhenDone(player);
    EXPECT_NE(again.find("Playing from cache"), std::string::npos) << again;
    EXPECT_NE(again.find("Morning Tone"), std::string::npos) << again;
    EXPECT_TRUE(playing());
    // The count is the one taken after the first play: had the second one gone to the site, it
    // would be higher.
    EXPECT_EQ(site_.requestsFor("/"), requests);
}

TEST_F(YouTubePlayback, AVideoWhoseAudioCannotBeHadFallsBackToTheVideoEngineWhenThereIsOne) {
    {
        // With no video engine to turn to, the failed fetch ends in the failure message.
        EnginePlayTarget target;
        YouTubePlayer player(target);
        player.play(tone("missing"));
        EXPECT_NE(saidWhenDone(player).find("Failed to play this video"), std::string::npos);
    }
    RecordingVideoTarget video;
    YouTubePlayer player(video);
    player.play(tone("missing"));
    EXPECT_NE(saidWhenDone(player).find("Playing via video engine"), std::string::npos);
    EXPECT_EQ(video.videoOpens, std::vector<std::string>{site_.base() + "/watch?v=missing | Morning Tone"});
    // A cached file the engine refuses falls back the same way.
    fs::create_directories(youtubeCacheDir());
    testsupport::writeFile(youtubeCacheDir() + "/yt-broken.m4a", std::string(4096, 'z'));
    player.play(tone("broken"));
    EXPECT_NE(saidWhenDone(player).find("Playing via video engine"), std::string::npos);
    // One open comes from "missing" and one from "broken", so the refused cache file was handed
    // over exactly once.
    EXPECT_EQ(video.videoOpens.size(), 2u);
}

TEST_F(YouTubePlayback, VideoModeHandsEveryResultToTheVideoEngine) {
    appSettings().youtubeVideoMode = true;
    {
        EnginePlayTarget target;
        YouTubePlayer player(target);
        player.play(tone());
        // Video mode does not turn back to fetching audio when no video engine is there: the
        // failure is the only thing said, and it is said before play() returns.
        EXPECT_EQ(spoken(), std::vector<std::string>{"Failed to load video"});
    }
    RecordingVideoTarget video;
    YouTubePlayer player(video);
    player.play(tone());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Playing video"});
    EXPECT_EQ(video.videoOpens.size(), 1u);
    // A video goes straight to the target: it adds no playlist entry and asks the site for
    // nothing, not even when the first player failed.
    EXPECT_TRUE(playlist().empty());
    EXPECT_EQ(site_.requestsFor("/"), 0u);
}

TEST_F(YouTubePlayback, CancelEndsAHungFetchAndLeavesNoFile) {
    const std::string standIn = folders_.root + "/yt-dlp";
    // A stand-in for a yt-dlp that never finishes.
    writeScript(standIn, "exec /bin/sleep 60\n");
    // The path is replaced after SetUp chose the real program and before play() starts one, so the
    // fetch runs the script.
    setYtdlpPath(standIn);
    EnginePlayTarget target;
    YouTubePlayer player(target);
    player.play(tone());
    EXPECT_TRUE(player.busy());
    player.cancel();
    EXPECT_FALSE(player.busy());
    // Start and cancel are said with no wait between them and arrive joined as one entry. In the
    // download test a wait lies between the two messages, and they stay separate.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Downloading audio, Cancelled"}));
    player.cancel();  // nothing under way: nothing said
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(findCachedYouTubeAudio("abc123"), "");
}

TEST_F(YouTubePlayback, AnUnwritableCacheFolderIsSaidPlainly) {
    // No folder can be created beneath a regular file, whatever rights the user running the test
    // has.
    testsupport::writeFile(folders_.root + "/blocker", "a file where a folder should be");
    testsupport::ScopedEnv cache("XDG_CACHE_HOME", (folders_.root + "/blocker").c_str());
    EnginePlayTarget target;
    YouTubePlayer player(target);
    player.play(tone());
    EXPECT_NE(saidWhenDone(player).find("The YouTube cache folder cannot be written: " + folders_.root +
                                        "/blocker/Voxtrellian/YouTubeCache"),
              std::string::npos);
}

TEST_F(YouTubePlayback, DownloadsSayWhereTheAudioWent) {
    EnginePlayTarget target;
    YouTubePlayer player(target);
    // An empty result is refused within the call itself, so its message can be read without
    // waiting.
    player.download(YouTubeResult{});
    EXPECT_EQ(spoken(), std::vector<std::string>{"Cannot download this item"});

    player.download(tone());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Downloading"});
    // "Downloading" was read out just above, so only the closing message is left. The failing
    // download below skips that read and therefore sees both lines.
    EXPECT_EQ(saidWhenDone(player), "Downloaded: Morning Tone.m4a\n");
    EXPECT_TRUE(fs::exists(folders_.root + "/Downloads/Voxtrellian/YouTube/Morning Tone.m4a"));

    YouTubeResult missing = tone("missing");
    missing.title = "Evening Tone";
    player.download(missing);
    EXPECT_EQ(saidWhenDone(player), "Downloading\nDownload failed\n");
}

TEST_F(YouTubePlayback, ClearingTheCacheAsksWithItsSizeAndSaysHowManyFilesWent) {
    fs::create_directories(youtubeCacheDir());
    testsupport::writeFile(youtubeCacheDir() + "/yt-a.m4a", std::string(1572864, 'a'));  // 1.5 MiB
    testsupport::writeFile(youtubeCacheDir() + "/yt-b.webm", "b");
    YouTubeServices services;
    services.clearCache();  // answered No
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.boxes()[0], "Clear YouTube cache: Clear all cached YouTube audio?\n\n1.5 MB");
    EXPECT_EQ(host_.messages[0].kind, MessageKind::Question);
    // 1572864 + 1 bytes: after the answer No both files are still there, and the dialog shows
    // their sum as 1.5 MB.
    EXPECT_EQ(youtubeCacheSize(), 1572865u);

    // The answer must be queued before the call, because the question is asked and answered inside
    // it. With nothing queued the answer is No.
    host_.answers.push_back(true);
    services.clearCache();
    // The first question, the second question and the report of the removal make three, so the
    // report is at index 2.
    ASSERT_EQ(host_.messages.size(), 3u);
    EXPECT_EQ(host_.boxes()[2], "Clear YouTube cache: Removed 2 cached files.");
    EXPECT_EQ(youtubeCacheSize(), 0u);

    host_.answers.push_back(true);
    services.clearCache();
    // An empty cache is still asked about and reported on, which gives the boxes at index 3 and 4.
    EXPECT_EQ(host_.boxes()[3], "Clear YouTube cache: Clear all cached YouTube audio?\n\n0.0 MB");
    EXPECT_EQ(host_.boxes()[4], "Clear YouTube cache: Removed 0 cached files.");
}
