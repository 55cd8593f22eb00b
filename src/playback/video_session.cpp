// The video player as the second media session, and the hand-off between
// the audio engine and it.
#include "playback/video_session.h"

#include "net/service_hosts.h"
#include "persistence/app_settings.h"
#include "platform/text_case.h"
#include "playback/chapters.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/volume.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "video/video_player.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <iterator>
#include <memory>

namespace playback {

namespace {

VideoSurfaceLink surface;
std::string (*ytdlpSource)() = nullptr;

struct VideoState {
    uint64_t load = 0;      // the load that plays; reports of others are late
    std::string location;   // what it is
    std::string title;      // the title it came with ("" = the media's)
    bool url = false;
    bool quiet = false;     // failures are said, not shown (a YouTube fallback)
    int aspect = 0;         // index into kAspects
    OpenDone done;          // the open's caller, until mpv has opened it
};
VideoState current;

// A video opened before the window exists (the first track starts before
// it) waits for the window to draw in.
struct WaitingOpen {
    std::string location, title;
    bool url = false, quiet = false;
    OpenDone done;
};
std::unique_ptr<WaitingOpen> waiting;

struct Aspect {
    const char* value;  // mpv's video-aspect-override
    const char* name;   // spoken
};
const Aspect kAspects[] = {{"-1", N_("Auto")}, {"4:3", "4:3"}, {"16:9", "16:9"}, {"16:10", "16:10"}, {"2.35:1", "2.35:1"}};

bool isVideo() { return engine().mode() == EngineMode::Video; }

// The picture is heard and seen through the same keys as a track: only
// what a video has no part in (tempo, recording, the layer's formats) is
// left out.
class VideoSession final : public MediaSession {
public:
    bool isOpen() const override { return isVideo(); }
    bool busy() const override { return engine().opening() || engine().loading(); }
    bool live() const override { return false; }
    PlayState playState() const override {
        if (!isVideo()) return PlayState::None;
        if (video::videoIdle()) return PlayState::Stopped;
        return video::videoPaused() ? PlayState::Paused : PlayState::Playing;
    }
    bool showsPicture() const override { return isVideo(); }
    void holdPaused() override {
        if (isVideo()) video::pauseVideo();
    }

    double position() const override { return isVideo() ? video::videoPosition() : 0; }
    double length() const override { return isVideo() ? video::videoDuration() : 0; }
    bool hasTimeline() const override { return isVideo(); }
    bool seekBy(double seconds) override {
        if (!isVideo() || video::videoDuration() <= 0) return false;
        return video::seekVideoRelative(seconds);
    }
    bool seekTo(double seconds) override {
        if (!isVideo()) return false;
        // Right after the open the length may not have arrived yet.
        const double len = video::videoDuration();
        return video::seekVideoAbsolute(len > 0 ? std::clamp(seconds, 0.0, len) : std::max(0.0, seconds));
    }

    void applyVolume(float volume, bool muted) override {
        video::setVideoVolume(volume);
        video::setVideoMute(muted);
    }
    // A video plays at its own speed: the tempo keys change what the next
    // track gets, as they do with nothing open.
    void applyTempo(float) override {}
    void applyPitch(float) override {}
    void applyRate(float) override {}

    std::string tag(TagField field) const override {
        if (!isVideo()) return {};
        if (field == TagField::Title && !current.title.empty()) return current.title;
        static const char* const keys[] = {"title", "artist", "album", "date", "track", "genre", "comment"};
        return video::videoProperty(std::string("metadata/by-key/") + keys[int(field)]);
    }
    std::string streamTitle() const override { return {}; }
    std::string stationName() const override { return {}; }
    bool playedFormat(MediaFormat& out) const override { return audioParams("audio-out-params", out); }
    bool decodedFormat(MediaFormat& out) const override { return audioParams("audio-params", out); }
    float bitrate(bool) const override {
        const std::string bits = video::videoProperty("audio-bitrate");
        return bits.empty() ? 0.0f : float(std::atof(bits.c_str()) / 1000.0);
    }
    bool variableBitrate() const override { return false; }
    int bitrateAtOpen() const override { return 0; }
    int announcedBitrate() const override { return 0; }
    double statedLength() const override { return length(); }
    al::Handle heardStream() const override { return 0; }

private:
    static bool audioParams(const std::string& prefix, MediaFormat& out) {
        if (!isVideo()) return false;
        out.sampleRate = std::atoi(video::videoProperty(prefix + "/samplerate").c_str());
        out.channels = std::atoi(video::videoProperty(prefix + "/channel-count").c_str());
        return out.sampleRate > 0;
    }
};
VideoSession theSession;

void showSurface(bool shown) {
    if (surface.show) surface.show(shown);
}

// Says why a video did not play, spoken and shown.
void reportFailure(const std::string& spoken, const std::string& detail) {
    announce(spoken, true);
    std::string text = translate("Cannot play video file:") + "\n" + displayName(current.location) + "\n\n" + spoken;
    if (!detail.empty()) text += " (" + detail + ")";
    showMessage(text, MessageKind::Error);
}

void onEnded(uint64_t load) {
    if (load != current.load || !isVideo()) return;
    finishTrack();
}

// Hands the open's outcome to its caller, once.
void finishOpen(bool opened) {
    OpenDone done = std::move(current.done);
    current.done = nullptr;
    if (done) done(opened);
}

void onFailed(uint64_t load, const std::string& reason) {
    if (load != current.load || !isVideo()) return;
    OpenDone done = std::move(current.done);
    current.done = nullptr;
    const bool single = openErrorsShown();
    const bool quiet = current.quiet;
    leaveVideoMode();
    // Inside a longer list the entry is skipped silently, as a track is.
    if (single && quiet)
        announce(translate("Failed to load video URL"), true);
    else if (single)
        reportFailure(current.url ? translate("Failed to load video URL") : translate("Failed to load video"), reason);
    // The caller of the open moves on as for any entry that fails; a video
    // that fails as it plays ends like a track.
    if (done)
        done(false);
    else if (!single)
        finishTrack();
}

// mpv's own chapter list: the container's, or for a web video the one
// its yt-dlp hook found in the video's description.
std::vector<Chapter> videoChapters() {
    std::vector<Chapter> out;
    const long count = std::clamp(std::atol(video::videoProperty("chapter-list/count").c_str()), 0L,
                                  long(al::kMaxChapterMarks));
    for (long i = 0; i < count; ++i) {
        const std::string item = "chapter-list/" + std::to_string(i) + "/";
        const std::string time = video::videoProperty(item + "time");
        double start = -1;
        std::from_chars(time.data(), time.data() + time.size(), start);  // mpv writes no locale's decimal comma
        if (!(start >= 0) || !std::isfinite(start)) continue;
        std::string title = video::videoProperty(item + "title");
        out.push_back({start, title.empty() ? untitledChapter(out.size() + 1) : std::move(title)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return out;
}

void onLoaded(uint64_t load) {
    if (load != current.load || !isVideo()) return;
    loadChaptersFor(current.location, videoChapters());
    refreshTitle();
    refreshStatus();
    finishOpen(true);
}

void onStarted(uint64_t load) {
    if (load != current.load || !isVideo()) return;
    refreshStatus();
}

std::string audioOutputForVideo() {
    // The player told to make no sound (tests, a machine without a sound
    // card) makes none in video either, and keeps real time.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver && (std::string(driver) == "dummy" || std::string(driver) == "disk")) return "null";
    return {};
}

std::string hardwareDecodingOption() { return appSettings().hardwareDecoding ? "auto-safe" : "no"; }

bool startEngine() {
    if (video::videoEngineStarted()) return true;
    const AppSettings& s = appSettings();
    video::EngineOptions o;
    o.windowId = surface.windowId ? surface.windowId() : 0;
    if (!s.videoOutput.empty()) o.videoOutput = s.videoOutput;
    o.hardwareDecoding = hardwareDecodingOption();
    o.audioOutput = audioOutputForVideo();
    o.ytdlpPath = ytdlpSource ? ytdlpSource() : s.ytdlpPath;
    video::setVideoListener({onEnded, onFailed, onLoaded, onStarted});
    return video::startVideoEngine(o);
}

bool handOff(const std::string& location, const std::string& title, bool url, bool quiet, OpenDone done) {
    waiting.reset();
    if (!surface.show && !video::videoEngineStarted() && videoEngineAvailable()) {
        releaseStreamForVideo();
        waiting = std::make_unique<WaitingOpen>(WaitingOpen{location, title, url, quiet, std::move(done)});
        return true;
    }
    // A quiet open says what failed and shows no box.
    auto errorsShown = [quiet] { return !quiet && openErrorsShown(); };
    auto refuse = [&] {
        if (done) done(false);
        return false;
    };
    if (!videoEngineAvailable()) {
        const std::string text = missingVideoEngineText();
        announce(text, true);
        if (errorsShown())
            showMessage(translate("Cannot play video file:") + "\n" + displayName(location) + "\n\n" + text,
                        MessageKind::Info);
        return refuse();
    }
    releaseStreamForVideo();
    if (!startEngine()) {
        if (isVideo()) leaveVideoMode();
        current.location = location;
        if (errorsShown())
            reportFailure(translate("Failed to initialize video engine"), {});
        else
            announce(translate("Failed to initialize video engine"), true);
        return refuse();
    }
    // Decoding follows the setting from the next video on; the output is
    // chosen once, as the instance starts.
    video::setVideoProperty("hwdec", hardwareDecodingOption());
    current.location = location;
    current.title = title;
    current.url = url;
    current.quiet = quiet;
    showSurface(true);
    const uint64_t load = video::loadVideo(location);
    if (load == 0) {
        if (isVideo()) leaveVideoMode();
        else showSurface(false);
        if (errorsShown())
            reportFailure(url ? translate("Failed to load video URL") : translate("Failed to load video"), {});
        else if (quiet)
            announce(translate("Failed to load video URL"), true);
        return refuse();
    }
    current.load = load;
    current.done = std::move(done);
    video::setVideoVolume(currentVolume());
    video::setVideoMute(isMuted());
    video::resumeVideo();
    setEngineMode(EngineMode::Video);
    useSession(&theSession);
    refreshTitle();
    refreshStatus();
    return true;
}

}  // namespace

void linkVideoSurface(const VideoSurfaceLink& link) {
    surface = link;
    if (!surface.show || !waiting) return;
    // After the window is up: the picture's window is realised by then.
    runOnGui([] {
        if (!waiting || !surface.show) return;
        std::unique_ptr<WaitingOpen> w = std::move(waiting);
        handOff(w->location, w->title, w->url, w->quiet, std::move(w->done));
    });
}
void setYtdlpPathSource(std::string (*source)()) { ytdlpSource = source; }

bool videoEngineAvailable() { return video::videoEngineAvailable(); }

std::string missingVideoEngineText() {
    return translate("Video needs libmpv, which is not installed: install the package libmpv2, then open the video again.");
}

bool isVideoPageUrl(const std::string& url) {
    const std::string u = lowerAsciiCopy(url);
    static const char* const pages[] = {"youtube.com/watch?", "youtube.com/shorts/", "youtube.com/playlist?",
                                        "youtube.com/live/", "youtu.be/"};
    for (const char* page : pages)
        if (u.find(page) != std::string::npos) return true;
    // The site the player's own watch addresses name (a mirror, or a test's).
    const std::string site = lowerAsciiCopy(serviceBaseUrl(WebService::YouTubeSite));
    return !site.empty() && u.rfind(site + "/watch?", 0) == 0;
}

bool openVideoLocation(const std::string& location, const std::string& title, OpenDone done) {
    return handOff(location, title, isUrl(location), false, std::move(done));
}

bool openVideoUrl(const std::string& url, const std::string& title, OpenDone done) {
    return handOff(url, title, true, true, std::move(done));
}

bool videoOpenPending() { return current.done != nullptr || waiting != nullptr; }
void cancelVideoOpen() {
    current.done = nullptr;
    waiting.reset();
}

bool inVideoMode() { return isVideo(); }

void leaveVideoMode() {
    if (!isVideo()) return;
    video::stopVideo();
    current.load = 0;
    current.done = nullptr;
    showSurface(false);
    setEngineMode(EngineMode::None);
    useSession(nullptr);
    refreshTitle();
    refreshStatus();
}

void playVideo() {
    video::resumeVideo();
    refreshStatus();
}
void pauseVideoPlayback() { video::pauseVideo(); }
void togglePauseVideoPlayback() { video::togglePauseVideo(); }
double videoPlaybackPosition() { return isVideo() ? video::videoPosition() : 0; }

void announceNoVideo() { announce(translate("No video playing"), true); }

namespace {

// The name a track goes by: its title, else its language.
// mpv's value for "no track".
constexpr char kNoTrack[] = "no";

struct TrackChoice {
    std::string id;    // kNoTrack: none
    std::string name;  // its title, else its language, else its number
};

// The next track of `kind` ("audio", "sub") after the one playing, through
// "none" after the last, as mpv's own cycle goes.  Worked out here and set
// as a plain id: mpv switches tracks in its play loop, so what a cycle
// chose could not be read back at once.
TrackChoice nextTrack(const std::string& kind) {
    std::vector<TrackChoice> tracks;
    const int count = std::atoi(video::videoProperty("track-list/count").c_str());
    for (int i = 0; i < count; ++i) {
        const std::string at = "track-list/" + std::to_string(i) + "/";
        if (video::videoProperty(at + "type") != kind) continue;
        TrackChoice t{video::videoProperty(at + "id"), video::videoProperty(at + "title")};
        if (t.name.empty()) t.name = video::videoProperty(at + "lang");
        if (t.name.empty()) t.name = t.id;
        tracks.push_back(std::move(t));
    }
    // What was asked for last; until a track was asked for ("auto"), the
    // one mpv picked.
    std::string current = video::videoProperty(kind == "audio" ? "aid" : "sid");
    if (current.empty() || current == "auto") current = video::videoProperty("current-tracks/" + kind + "/id");
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TrackChoice& t) { return t.id == current; });
    if (it == tracks.end()) return tracks.empty() ? TrackChoice{kNoTrack, {}} : tracks.front();  // none playing
    ++it;
    return it == tracks.end() ? TrackChoice{kNoTrack, {}} : *it;
}

}  // namespace

void cycleSubtitles() {
    if (!isVideo()) return announceNoVideo();
    const TrackChoice next = nextTrack("sub");
    video::setVideoProperty("sid", next.id);
    announce(next.id == kNoTrack ? translate("Subtitles off") : translate("Subtitle: ") + next.name, true);
}

void cycleAudioTrack() {
    if (!isVideo()) return announceNoVideo();
    // The cycle passes through "no audio" after the last track: said, or
    // the listener would hear only silence.
    const TrackChoice next = nextTrack("audio");
    video::setVideoProperty("aid", next.id);
    announce(next.id == kNoTrack ? translate("Audio off") : translate("Audio: ") + next.name, true);
}

void subtitlesOff() {
    if (!isVideo()) return announceNoVideo();
    video::setVideoProperty("sid", "no");
    announce(translate("Subtitles off"), true);
}

void loadSubtitleFile(const std::string& path) {
    if (!isVideo()) return announceNoVideo();
    announce(video::videoCommand({"sub-add", path}) ? translate("Subtitle loaded") : translate("Failed to load subtitle"),
             true);
}

void cycleAspectRatio() {
    if (!isVideo()) return announceNoVideo();
    current.aspect = (current.aspect + 1) % int(std::size(kAspects));
    const Aspect& a = kAspects[current.aspect];
    video::setVideoProperty("video-aspect-override", a.value);
    // Only "Auto" is a word; the ratios read the same in every language.
    announce(translate("Aspect: ") + (current.aspect == 0 ? translate(a.name) : std::string(a.name)), true);
}

void takeScreenshot() {
    if (!isVideo()) return announceNoVideo();
    announce(video::videoCommand({"screenshot"}) ? translate("Screenshot saved") : translate("Screenshot failed"), true);
}

void shutdownVideo() {
    if (isVideo()) {
        setEngineMode(EngineMode::None);
        useSession(nullptr);
    }
    current.load = 0;
    video::shutdownVideoEngine();
}

}  // namespace playback
