/*
 * Opens one audio stream at a time, plays it through a tempo processor and tears it down again,
 * and also handles the output device, the transport keys and remembered positions. A location goes
 * to the video code, to a direct file open or to a worker thread that connects to a URL; the
 * worker's result is posted back and applied on the GUI thread. In both audio cases a decoding
 * source is wrapped by the tempo processor, whose output gets the rate, the effect chain, the end
 * sync and the saved position before it plays. The state sits in theEngine and pendingOpen, which
 * belong to the GUI thread, so library callbacks and workers post their work there. Closing must
 * run before the output device is freed.
 */
#include "playback/engine.h"

#include "audio/tempo_processor.h"
#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/chapters.h"
#include "playback/skip_silence.h"
#include "playback/dsp_chain.h"
#include "playback/reconnect.h"
#include "playback/recording.h"
#include "playback/video_session.h"
#include "shell/commands.h"
#include "platform/path_name.h"
#include "platform/text_case.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace playback {

namespace {

// source_ is the decoder and output_ the stream the tempo processor makes from it. While output_
// is set, the processor owns source_; with output_ at 0 and source_ set, the attach failed and the
// engine must free the source. infoChannel_ is not cleared by closeStream, so code that ends a
// stream for good clears it itself.
struct EngineState {
    EngineMode mode_ = EngineMode::None;
    al::Handle source_ = 0;
    al::Handle output_ = 0;
    al::Handle infoChannel_ = 0;
    al::Handle endSync_ = 0;
    al::Handle metaSync_ = 0;
    bool live_ = false;
    bool opening_ = false;
    bool loading_ = false;
    float sampleRate_ = 44100;
    int bitrateAtOpen_ = 0;
    int deviceIndex_ = -1;
    std::string deviceName_;
    std::vector<std::string> loadedPlugins_, failedPlugins_;
    al::Handle soundFont_ = 0;
};

EngineState theEngine;
// Its members read theEngine and the settings, so the object holds no state of its own and one
// const instance serves all callers.
const PlaybackEngine theView;
CommandRunner commandRunner = nullptr;
MetaHandler metaHandler = nullptr;
PlaylistLink playlistLink;

// The links are optional callbacks: until linkPlaylist sets them, the playlist counts as empty and
// without a current entry.
int playlistSize() { return playlistLink.size ? playlistLink.size() : 0; }
bool playlistCurrent(std::string& entry) { return playlistLink.currentEntry && playlistLink.currentEntry(entry); }

// A URL connect running on a worker thread.  The worker holds one
// reference and the engine the other while it is the current open.
struct PendingOpen {
    // cancel is atomic because the GUI thread sets it while the worker's connect reads it. The
    // other members are filled in before the thread starts.
    std::string url;
    bool quiet = false;
    OpenDone done;
    std::atomic<bool> cancel{false};
};
// Also tells which open is current: a result whose request is no longer this object is stale.
std::shared_ptr<PendingOpen> pendingOpen;  // GUI thread
std::atomic<int> workersRunning{0};

// Sent with every network request; some stations refuse unknown clients.
constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";
constexpr int kOutputRate = 44100;

// Compared with the output of extensionOf, so entries must be lower case and include the dot.
const char* const kMidiExtensions[] = {".mid", ".midi", ".kar", ".rmi"};
const char* const kVideoExtensions[] = {".mkv", ".avi", ".mov", ".webm", ".flv", ".ts", ".m2ts", ".vob",
                                        ".ogv", ".3gp", ".mpg", ".mpeg", ".m4v", ".divx", ".rmvb"};

void refreshTitleAndStatus() {
    refreshTitle();
    refreshStatus();
}

// Error boxes for a single explicit open; inside a longer playlist the
// playlist moves on silently.
bool reportErrorsForThisOpen() { return playlistSize() <= 1; }

// Runs on the library's sync thread: only posts, naming the stream that
// ended.  By the time the post runs the user may have moved on (Next, a
// new file): the end of a stream that no longer plays is not an end.
void runNextAfterEnd() {
    if (!commandRunner) return;
    const AppSettings& s = appSettings();
    // The parameter is 1 only when auto-advance is off and nothing repeats; in all other cases
    // CmdNext gets 0, as for an ordinary end of track.
    long param = (!s.autoAdvance && s.repeatMode == 0) ? 1 : 0;
    commandRunner(CmdNext, param);
}

ListeningObserver listeningObserver;

void onEndOfTrack(al::Handle, al::Handle channel) {
    // The channel is copied into the posted call and compared there with the output of that
    // moment, so an end that arrives after the user opened something else is dropped.
    runOnGui([channel] {
        if (channel == 0 || channel != theEngine.output_) return;
        // A station that drops is brought back rather than left.
        if (theEngine.live_ && reconnectDroppedStream()) return;
        // Reported before the next command runs, since that may change the current playlist entry
        // and the wrong track would be marked as ended.
        if (std::string entry; listeningObserver.ended && playlistCurrent(entry)) listeningObserver.ended(entry);
        runNextAfterEnd();
    });
}

// Also on the sync thread; the metadata belongs to the source it came from.
void onMetadata(al::Handle, al::Handle channel) {
    runOnGui([channel] {
        if (channel == 0 || channel != theEngine.infoChannel_ || !metaHandler) return;
        metaHandler(true);
    });
}

// Tears down the stream: the chain and the syncs come off, then the tempo
// processor lets go of the played stream and the source it took.  A source
// that never reached a processor (a failed attach) is the engine's to free.
void closeStream() {
    EngineState& e = theEngine;
    // Remembered before output_ is cleared, because it decides who frees the source: after a
    // successful attach the processor does, and freeing it here too would be a double free.
    const bool attached = e.output_ != 0;
    if (e.output_) {
        // The chain and the end sync are taken off while the output still exists, as
        // releaseTempoProcessor lets go of it.
        removeEffectChain();
        if (e.endSync_) al::channelRemoveSync(e.output_, e.endSync_);
        al::channelStop(e.output_);
    }
    if (e.source_ && e.metaSync_) al::channelRemoveSync(e.source_, e.metaSync_);
    releaseTempoProcessor();
    if (e.source_ && !attached) al::streamFree(e.source_);
    skipSilenceSourceClosed();
    // All handles go to zero, so a second call finds no stream to stop or free. live_,
    // infoChannel_ and bitrateAtOpen_ are left to the caller.
    e.output_ = 0;
    e.endSync_ = 0;
    e.source_ = 0;
    e.metaSync_ = 0;
}

void readSourceInfo(al::Handle src) {
    EngineState& e = theEngine;
    al::ChannelInfo info;
    // If the query fails, the sample rate of the stream before stays in place; the bitrate, in
    // contrast, falls back to 0. Fractions of a kilobit are cut off.
    if (al::channelGetInfo(src, info)) e.sampleRate_ = float(info.freq);
    e.infoChannel_ = src;
    float kbps = 0;
    e.bitrateAtOpen_ = al::channelGetAttribute(src, al::Attrib::Bitrate, kbps) ? int(kbps) : 0;
}

// Builds the tempo stream over the source; returns the output or 0.
al::Handle attachProcessor(int algorithm, bool applyTempo) {
    EngineState& e = theEngine;
    // The algorithm is chosen and the old processor released before the new one is fetched.
    // Attaching reads source_ and sampleRate_, so readSourceInfo must have run first.
    setTempoAlgorithm(algorithm);
    releaseTempoProcessor();
    TempoProcessor* p = currentTempoProcessor();
    if (!p) return 0;
    // Every new stream gets the user's stream values (kept in the settings).
    const AppSettings& s = appSettings();
    // Skipped for live streams, whose tempo cannot change; pitch is set in either case.
    if (applyTempo) p->setTempo(s.tempo);
    p->setPitch(s.pitch);
    return p->attach(e.source_, e.sampleRate_);
}

void finishAttach(bool applyRate) {
    EngineState& e = theEngine;
    const float rate = appSettings().rate;
    // Rate works by playing the samples at another frequency: 1.25 on a 48000 Hz source asks for
    // 60000 Hz. At rate 1 the output keeps its own frequency.
    if (applyRate && rate != 1.0f) al::channelSetAttribute(e.output_, al::Attrib::Freq, rate * e.sampleRate_);
}

}  // namespace

const PlaybackEngine& engine() { return theView; }
EngineMode PlaybackEngine::mode() const { return theEngine.mode_; }
al::Handle PlaybackEngine::source() const { return theEngine.source_; }
al::Handle PlaybackEngine::output() const { return theEngine.output_; }
al::Handle PlaybackEngine::infoChannel() const { return theEngine.infoChannel_; }
bool PlaybackEngine::live() const { return theEngine.live_; }
bool PlaybackEngine::opening() const { return theEngine.opening_; }
bool PlaybackEngine::loading() const { return theEngine.loading_; }
float PlaybackEngine::tempo() const { return appSettings().tempo; }
float PlaybackEngine::pitch() const { return appSettings().pitch; }
float PlaybackEngine::rate() const { return appSettings().rate; }
float PlaybackEngine::sampleRate() const { return theEngine.sampleRate_; }
int PlaybackEngine::bitrateAtOpen() const { return theEngine.bitrateAtOpen_; }
int PlaybackEngine::deviceIndex() const { return theEngine.deviceIndex_; }
const std::string& PlaybackEngine::deviceName() const { return theEngine.deviceName_; }
void setLoading(bool loading) { theEngine.loading_ = loading; }
void setVideoModeForTest(bool video) { theEngine.mode_ = video ? EngineMode::Video : EngineMode::Audio; }
void setEngineMode(EngineMode mode) { theEngine.mode_ = mode; }
void finishTrack() { runNextAfterEnd(); }
bool openErrorsShown() { return reportErrorsForThisOpen(); }

// Clears everything a video must not inherit from the audio stream. The pending open is cancelled
// first, so a connect still under way cannot put a stream in place afterwards.
void releaseStreamForVideo() {
    EngineState& e = theEngine;
    cancelPendingOpen();
    closeStream();
    clearChapters();
    e.infoChannel_ = 0;
    e.live_ = false;
    e.bitrateAtOpen_ = 0;
}

void setCommandRunner(CommandRunner runner) { commandRunner = runner; }
void setMetaHandler(MetaHandler handler) { metaHandler = handler; }
void linkPlaylist(const PlaylistLink& link) { playlistLink = link; }

// Only zeroes the handles and, unlike closeStream, stops and frees nothing. It fits a stream that
// has already gone; used on a playing one, it would leave the engine without a handle to stop it.
void forgetStream() {
    skipSilenceSourceClosed();
    theEngine.output_ = 0;
    theEngine.endSync_ = 0;
    theEngine.source_ = 0;
    theEngine.metaSync_ = 0;
}

bool isUrl(const std::string& location) {
    // Counts ftp as a URL although openUrl accepts only http and https, so such an address gets
    // the warning there and is not tried as a file name.
    return startsWithNoCase(location, "http://") || startsWithNoCase(location, "https://") ||
           startsWithNoCase(location, "ftp://");
}

std::string displayName(const std::string& location) {
    return isUrl(location) ? repairedUtf8(urlWithoutCredentials(location)) : displayFileName(location);
}

std::string extensionOf(const std::string& location) {
    // Looks for the last dot in the whole location: "Song.MP3" gives ".mp3". With a dot only in a
    // folder name, the result contains a slash and matches no list.
    size_t dot = location.find_last_of('.');
    if (dot == std::string::npos) return {};
    return lowerAsciiCopy(location.substr(dot));
}

bool isMidiExtension(const std::string& ext) {
    return std::find(std::begin(kMidiExtensions), std::end(kMidiExtensions), ext) != std::end(kMidiExtensions);
}

bool isVideoExtension(const std::string& ext) {
    return std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), ext) != std::end(kVideoExtensions);
}

std::string fileErrorReason(al::Error code) {
    switch (code) {
        case al::Error::Memory: return translate("Out of memory.");
        case al::Error::FileOpen: return translate("Could not open the file.");
        case al::Error::Format: return translate("Unsupported sample format.");
        case al::Error::No3D: return translate("3D sound is not available.");
        case al::Error::FileForm: return translate("Unsupported file format.");
        case al::Error::Codec: return translate("Required codec is not available.");
        default: return translate("Unknown error.");
    }
}

// httpStatus is used only for the HttpStatus code; other callers may pass 0. Codes without a text
// of their own, such as Memory, end in the general message.
std::string urlErrorReason(al::Error code, int httpStatus) {
    switch (code) {
        case al::Error::FileOpen: return translate("Could not connect to URL.");
        case al::Error::HttpStatus:
            // In the words a failed search or feed uses.
            return formatText(translate("the server answered %d"), httpStatus);
        case al::Error::NotStream: return translate("The server answered, but not with a stream.");
        case al::Error::Format: return translate("Unsupported sample format.");
        // TLS is built in: what fails is the server's certificate or handshake.
        case al::Error::Ssl: return translate("The secure connection failed: the server's certificate was not accepted.");
        case al::Error::NoNet: return translate("No internet connection.");
        case al::Error::Timeout: return translate("Connection timed out.");
        case al::Error::FileForm: return translate("Unsupported stream format.");
        case al::Error::Codec: return translate("Required codec is not available.");
        default: return translate("Could not open stream.");
    }
}

// ---------------------------------------------------------------- start-up ---

static int findDeviceByName(const std::string& name) {
    // Gives -1, which al::init takes as the default device, when the name is empty or no enabled
    // device has it. The settings keep a name because the index of a device can change between
    // runs.
    if (name.empty()) return -1;
    al::DeviceInfo d;
    for (int i = 1; al::getDeviceInfo(i, d); ++i) {
        if (!(d.flags & al::DeviceEnabled)) continue;
        if (d.name == name) return i;
    }
    return -1;
}

bool initAudio() {
    EngineState& e = theEngine;
    AppSettings& s = appSettings();
    al::setConfig(al::Config::Buffer, s.bufferSize);
    al::setConfig(al::Config::UpdatePeriod, s.updatePeriod);
    al::setConfig(al::Config::CurveVol, 1);

    int device = findDeviceByName(s.deviceName);
    if (!al::init(device, kOutputRate)) {
        bool ok = false;
        // The second try makes sense only if a named device failed; with -1 the default has just
        // been tried. When it works, the stored name is cleared, so the settings match the device
        // in use.
        if (device != -1) {
            ok = al::init(-1, kOutputRate);
            if (ok) {
                device = -1;
                s.deviceName.clear();
            }
        }
        if (!ok) {
            showMessage(translate("Failed to initialize the audio output."), MessageKind::Error);
            return false;
        }
    }
    e.deviceIndex_ = device;
    e.deviceName_ = s.deviceName;
    loadPlugins();
    applyMidiSettings();

    al::setUserAgent(kUserAgent);
    al::setConfig(al::Config::NetTimeout, 30000);
    al::setConfig(al::Config::NetBuffer, 10000);
    al::setConfig(al::Config::NetPrebuf, 50);
    return true;
}

bool applyMidiSettings() {
    EngineState& e = theEngine;
    const AppSettings& s = appSettings();
    // The old font is freed and its handle zeroed first, so a failed load leaves no stale handle
    // behind.
    if (e.soundFont_) al::midiFontFree(e.soundFont_);
    e.soundFont_ = 0;
    al::setConfig(al::Config::MidiVoices, s.midiMaxVoices);
    // No font chosen counts as success; false means only that the chosen font could not be loaded.
    if (s.soundFont.empty()) return true;
    e.soundFont_ = al::midiFontInit(s.soundFont);
    if (e.soundFont_) al::midiStreamSetFont(0, e.soundFont_);
    return e.soundFont_ != 0;
}

void loadPlugins() {
    al::ModuleReport r = al::availableModules();
    theEngine.loadedPlugins_ = r.loaded;
    theEngine.failedPlugins_ = r.failed;
}

std::string pluginReport() {
    auto join = [](const std::vector<std::string>& v) {
        // An empty list reads "(none)", so the report line is not left blank.
        if (v.empty()) return translate("(none)");
        std::string out;
        for (auto& s : v) out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    return translate("Loaded: ") + join(theEngine.loadedPlugins_) + "\n" + translate("Failed: ") +
           join(theEngine.failedPlugins_);
}

// ---------------------------------------------------------------- opening ---

namespace {

bool openFileNow(const std::string& location) {
    EngineState& e = theEngine;
    std::string ext = extensionOf(location);
    leaveVideoMode();
    // opening_ is cleared again on every way out of this function. The old stream is closed before
    // the new file has been looked at, so a failed open leaves silence and not the previous track.
    e.opening_ = true;
    e.live_ = false;
    closeStream();
    clearChapters();

    // Only regular files are opened as files: a FIFO with an audio name
    // would block the open until something wrote to it.
    auto fail = [&](al::Error code) {
        e.opening_ = false;
        if (reportErrorsForThisOpen())
            showMessage(translate("Cannot play file:") + "\n" + displayName(location) + "\n\n" + fileErrorReason(code),
                        MessageKind::Error);
        return false;
    };
    std::error_code ec;
    const fs::file_status st = fs::status(location, ec);
    // Turns away folders, pipes and devices. A path that does not exist or cannot be queried
    // passes on to the library, whose own error code then gives the reason shown.
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return fail(al::Error::FileOpen);

    const AppSettings& s = appSettings();
    const uint32_t flags = al::StreamDecode | al::SampleFloat;
    if (isMidiExtension(ext) && s.midiSincInterp) {
        e.source_ = al::midiStreamCreateFile(location, flags | al::MidiSincInterp);
        if (e.source_ && e.soundFont_) al::midiStreamSetFont(e.source_, e.soundFont_);
    } else if (isMidiExtension(ext)) {
        e.source_ = al::midiStreamCreateFile(location, flags);
    } else {
        e.source_ = al::streamCreateFile(location, flags);
    }
    // The error is read at once, before another library call can replace it.
    if (!e.source_) return fail(al::lastError());
    readSourceInfo(e.source_);
    skipSilenceSourceOpened(e.source_);

    int algorithm = s.tempoAlgorithm;
    e.output_ = attachProcessor(algorithm, true);
    if (!e.output_ && algorithm != 0) {
        // The source can be used again, because a failed attach leaves it with the engine. The
        // second attempt is skipped if algorithm 0 was the one that failed.
        e.output_ = attachProcessor(0, true);
        // The user chose another engine: say why this track sounds different.
        if (e.output_)
            announce(algorithm == 1 ? translate("Speech speed-up unavailable, using SoundTouch.")
                                    : translate("Tempo engine unavailable, using SoundTouch."),
                     false);
    }
    if (!e.output_) {
        // output_ is 0 here, so closeStream frees the source itself.
        closeStream();
        e.infoChannel_ = 0;
        e.opening_ = false;
        if (reportErrorsForThisOpen()) showMessage(translate("Failed to create tempo stream."), MessageKind::Error);
        return false;
    }
    finishAttach(true);
    applyEffectChain();
    recordingFollowOutput();
    e.endSync_ = al::channelSetSync(e.output_, al::SyncType::End, onEndOfTrack);
    // Must come after the attach: savedPositionFor needs an output and an active processor,
    // because it checks the length. Seeking before channelPlay keeps the start of the track from
    // being heard first.
    double pos = savedPositionFor(location);
    if (pos > 0) currentTempoProcessor()->setPosition(pos);
    al::channelPlay(e.output_, false);
    loadChapters(e.source_);
    e.mode_ = EngineMode::Audio;
    e.opening_ = false;
    refreshTitleAndStatus();
    return true;
}

// The track that played is already gone when a connect fails, so the
// failure is spoken as well as shown.
void reportUrlFailure(const std::string& url, al::Error code, int httpStatus) {
    const std::string reason = urlErrorReason(code, httpStatus);
    announce(translate("Cannot play URL:") + " " + reason, true);
    // A URL of 140 characters shows its first 100 and "...", which keeps the box readable.
    std::string shown = url.size() > 100 ? url.substr(0, 100) + "..." : url;
    showMessage(translate("Cannot play URL:") + "\n" + shown + "\n\n" + translate("Error: ") + reason + " (" +
                    translate("code ") + std::to_string(int(code)) + ")",
                MessageKind::Error);
}

// GUI thread: takes over what the worker's connect gave, unless a newer
// open, stop or device change has made it stale.
void applyUrlOpen(const std::shared_ptr<PendingOpen>& req, al::Handle source, al::Error code, int httpStatus = 0) {
    // A stale result ends here without calling done, and its source is freed because nobody else
    // holds it.
    if (req != pendingOpen || req->cancel) {
        if (source) al::streamFree(source);
        return;
    }
    // Cleared, and done moved out, before any callback runs: the callback may start another open,
    // which would set pendingOpen anew.
    pendingOpen.reset();
    EngineState& e = theEngine;
    OpenDone done = std::move(req->done);
    // Nothing is shown and done is not called, as the user did not cause this and no stream
    // failed.
    if (!source && code == al::Error::Cancelled) {  // the layer was shut down under it
        e.opening_ = false;
        return;
    }
    if (!source) {
        e.opening_ = false;
        if (!req->quiet) reportUrlFailure(req->url, code, httpStatus);
        if (done) done(false);
        return;
    }
    e.source_ = source;
    readSourceInfo(e.source_);
    skipSilenceSourceOpened(e.source_);
    e.metaSync_ = al::channelSetSync(e.source_, al::SyncType::Meta, onMetadata);
    // The title the station sent while we connected came before the sync
    // could hear of it: it is handed on here without being spoken, as the
    // track announcement speaks it.
    if (metaHandler) metaHandler(false);
    // Has to be known before the attach, since it decides whether tempo and rate are applied, and
    // later whether a position is restored and chapters are read.
    e.live_ = al::channelGetLength(e.source_) == al::LengthUnknown;

    // URLs use algorithm 0 whatever the user chose, so there is no second attempt as there is for
    // files.
    e.output_ = attachProcessor(0, !e.live_);
    if (!e.output_) {
        closeStream();
        e.infoChannel_ = 0;
        e.opening_ = false;
        if (!req->quiet) showMessage(translate("Failed to create tempo stream for URL."), MessageKind::Error);
        if (done) done(false);
        return;
    }
    finishAttach(!e.live_);
    applyEffectChain();
    recordingFollowOutput();
    al::channelSetAttribute(e.output_, al::Attrib::Buffer, 1.0f);
    e.endSync_ = al::channelSetSync(e.output_, al::SyncType::End, onEndOfTrack);
    // A podcast episode left part-way goes on where it was left, as a file does.
    if (!e.live_)
        if (const double pos = savedPositionFor(req->url); pos > 0) currentTempoProcessor()->setPosition(pos);
    al::channelPlay(e.output_, false);
    // A station has no chapters; a file on a server may (a podcast episode).
    if (!e.live_) loadChapters(e.source_);
    e.mode_ = EngineMode::Audio;
    e.opening_ = false;
    refreshTitleAndStatus();
    // Called last, when mode, title and status already describe the new stream.
    if (done) done(true);
}

}  // namespace

void openLocation(const std::string& location, OpenDone done) {
    if (isUrl(location)) {
        openUrl(location, false, std::move(done));
        return;
    }
    cancelPendingOpen();
    if (isVideoExtension(extensionOf(location))) {
        openVideoLocation(location, "", std::move(done));
        return;
    }
    // For a file, done runs before this function returns; for a URL it usually runs later. Callers
    // must cope with both.
    bool opened = openFileNow(location);
    if (done) done(opened);
}

void openUrl(const std::string& url, bool quiet, OpenDone done) {
    EngineState& e = theEngine;
    cancelPendingOpen();
    // This warning appears even when quiet is set; quiet only silences failures of the connect and
    // the attach.
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        showMessage(translate("Only http:// and https:// URLs are supported."), MessageKind::Warning);
        if (done) done(false);
        return;
    }
    if (isVideoPageUrl(url) && videoEngineAvailable()) {
        openVideoUrl(url, "", std::move(done));
        return;
    }
    leaveVideoMode();
    // The playing track stops now, as it always did; only the wait for the
    // server leaves the GUI thread, so the keys keep answering.
    e.opening_ = true;
    // Removes all traces of the old stream now, because the wait for the server can be long and
    // queries in the meantime must not report the track that has gone.
    closeStream();
    clearChapters();
    e.live_ = false;
    e.infoChannel_ = 0;
    e.bitrateAtOpen_ = 0;

    auto req = std::make_shared<PendingOpen>();
    req->url = url;
    req->quiet = quiet;
    req->done = std::move(done);
    pendingOpen = req;
    // Counted before the thread starts, so the number cannot drop below zero; the catch below
    // takes it back if no thread could be created.
    ++workersRunning;
    try {
        // Detached: exit never waits on a server.  Cancelling (or freeing
        // the output) makes the connect give up; a stale stream is freed
        // when its result reaches the GUI thread.
        std::thread([req] {
            // The thread holds its own reference to req, so the address of cancel stays valid for
            // the whole connect even after the GUI thread has let go of the request.
            al::Handle source = al::streamCreateUrl(req->url, al::StreamDecode | al::SampleFloat, &req->cancel);
            // Error and status are read here on the worker, next to the call they belong to, and
            // travel to the GUI thread as plain values.
            al::Error code = source ? al::Error::Ok : al::lastError();
            int status = code == al::Error::HttpStatus ? al::lastHttpStatus() : 0;
            runOnGui([req, source, code, status] { applyUrlOpen(req, source, code, status); });
            // Lowered after the post, so a count of 0 means that each worker has handed over its
            // result, though the GUI thread may not have applied it yet.
            --workersRunning;
        }).detach();
    } catch (const std::system_error&) {
        --workersRunning;
        // Takes the same path as a failed connect, so the pending request is cleared and
        // done(false) runs, here before openUrl returns.
        applyUrlOpen(req, 0, al::Error::Memory);
    }
}

bool openPending() { return pendingOpen != nullptr || videoOpenPending(); }

// Reconnecting and video opens are cancelled even when no URL is pending. The worker is not waited
// for: it sees the flag or finishes, and applyUrlOpen throws its result away. The request's done
// is not called.
void cancelPendingOpen() {
    cancelReconnecting();
    cancelVideoOpen();
    if (!pendingOpen) return;
    pendingOpen->cancel = true;
    pendingOpen.reset();
    theEngine.opening_ = false;
}

int urlWorkersRunning() { return workersRunning; }

// ---------------------------------------------------------------- transport ---

static void openCurrentOrFirst() {
    std::string entry;
    if (!playlistCurrent(entry)) {
        // With no current entry the playlist is asked to start its first one, and it does the
        // opening itself.
        if (playlistSize() > 0 && playlistLink.playFirst) playlistLink.playFirst();
        return;
    }
    openLocation(entry, [](bool opened) {
        // The output is 0 when the entry was handed to the video code, so nothing is started here
        // then.
        if (opened && theEngine.output_) {
            al::channelPlay(theEngine.output_, false);
            refreshTitle();
        }
    });
}

// A stream waiting for its buffer to fill (stalled) is playing too: right
// after a resume it is, until the first fill lands, and a network stream or a
// slow tempo processor stalls now and then.
static bool isSounding(al::Handle output) {
    const al::Active state = al::channelIsActive(output);
    return state == al::Active::Playing || state == al::Active::Stalled;
}

void noticeStall(std::chrono::steady_clock::time_point now) {
    // Meant to be called repeatedly with the current time; the two statics carry one stall from
    // call to call. A default time_point stands for "not stalled". The notice is spoken once per
    // stall, and any other state arms it again.
    static std::chrono::steady_clock::time_point stalledSince{};
    static bool spoken = false;
    const al::Handle out = theEngine.output_;
    if (!out || al::channelIsActive(out) != al::Active::Stalled) {
        stalledSince = {};
        spoken = false;
        return;
    }
    if (stalledSince == std::chrono::steady_clock::time_point{}) stalledSince = now;
    if (!spoken && now - stalledSince >= std::chrono::milliseconds(kStallSpokenAfterMs)) {
        spoken = true;
        announce({translate("Buffering"), SpeechCategory::Status, SpeechPriority::Polite});
    }
}

void play() {
    EngineState& e = theEngine;
    if (e.mode_ == EngineMode::Video) {
        playVideo();
    } else if (e.output_) {
        // Play on a track that already sounds starts it over; on a paused or stopped one it goes
        // on from where it is.
        if (isSounding(e.output_)) {
            if (TempoProcessor* p = currentTempoProcessor()) p->setPosition(0);
        }
        al::channelPlay(e.output_, false);
        refreshTitle();
    } else {
        openCurrentOrFirst();
    }
    refreshStatus();
}

void pause() {
    EngineState& e = theEngine;
    if (e.mode_ == EngineMode::Video) {
        pauseVideoPlayback();
        refreshTitleAndStatus();
        return;
    }
    if (!e.output_) return;
    if (e.live_) {
        announce(translate("Cannot pause live stream"), true);
        return;
    }
    al::channelPause(e.output_);
    int rewindMs = appSettings().rewindOnPauseMs;
    // forgetFreedOutput stands last because it changes state: if the output was freed, it clears
    // the handles and there is nothing left to rewind.
    if (rewindMs > 0 && !e.loading_ && !e.opening_ && !forgetFreedOutput()) {
        if (TempoProcessor* p = currentTempoProcessor(); p && p->isActive() && p->getLength() > 0) {
            double len = p->getLength();
            // With a rewind of 1500 ms, 12.0 s becomes 10.5 s, and 0.8 s becomes 0 instead of
            // going negative.
            p->setPosition(std::min(len, std::max(0.0, p->getPosition() - rewindMs / 1000.0)));
        }
    }
    refreshTitleAndStatus();
}

void togglePlayPause() {
    EngineState& e = theEngine;
    if (e.mode_ == EngineMode::Video) {
        togglePauseVideoPlayback();
        refreshTitleAndStatus();
        return;
    }
    // A live station cannot pause: it hangs up, and says so.
    if (reconnecting() || (e.output_ && e.live_ && isSounding(e.output_))) {
        stop();
        announce(translate("Stopped"), true);
        return;
    }
    if (e.output_) {
        if (isSounding(e.output_)) {
            pause();
        } else {
            al::channelPlay(e.output_, false);
            refreshTitle();
        }
    } else {
        openCurrentOrFirst();
    }
    refreshStatus();
}

void stop() {
    EngineState& e = theEngine;
    // First of all, so that a connect or reconnect under way cannot start sound after the stop.
    cancelPendingOpen();
    if (e.mode_ == EngineMode::Video) {
        leaveVideoMode();
    } else if (e.live_) {
        // A live stream is closed completely, so the next play connects anew. A file below keeps
        // its stream and only goes back to 0, ready to play at once.
        closeStream();
        e.infoChannel_ = 0;
        e.live_ = false;
        e.bitrateAtOpen_ = 0;
    } else if (e.output_) {
        al::channelStop(e.output_);
        if (TempoProcessor* p = currentTempoProcessor(); p && p->isActive()) p->setPosition(0);
    }
    refreshTitleAndStatus();
}

bool forgetFreedOutput() {
    EngineState& e = theEngine;
    // A stopped channel is normal, so the error code decides: only Handle means that the library
    // no longer knows the output. lastError must directly follow channelIsActive, whose error it
    // reads.
    if (!e.output_ || al::channelIsActive(e.output_) != al::Active::Stopped || al::lastError() != al::Error::Handle)
        return false;
    // The processor still holds the source it took; it goes with it.
    releaseTempoProcessor();
    e.output_ = 0;
    e.endSync_ = 0;
    e.source_ = 0;
    e.metaSync_ = 0;
    return true;
}

double currentPosition() {
    EngineState& e = theEngine;
    if (e.mode_ == EngineMode::Video) return videoPlaybackPosition();
    if (!e.output_) return 0;
    TempoProcessor* p = currentTempoProcessor();
    // Reads the position from the processor and not from the output; without an active processor
    // it is 0.
    return p && p->isActive() ? p->getPosition() : 0;
}

// ---------------------------------------------------------------- devices ---

bool reinitOutput(int device) {
    EngineState& e = theEngine;
    cancelPendingOpen();
    // State, position and entry are collected before closeStream, which wipes what they are read
    // from.
    bool wasPlaying = e.output_ && isSounding(e.output_);
    double pos = 0;
    std::string entry;
    bool hadStream = e.output_ != 0;
    if (hadStream) {
        TempoProcessor* p = currentTempoProcessor();
        pos = p && p->isActive() ? p->getPosition() : 0;
        playlistCurrent(entry);
        closeStream();
    }
    // Comes after closeStream, so that the syncs and the chain are removed while their channels
    // still exist.
    al::freeOutput();
    if (al::init(device, kOutputRate)) {
        e.deviceIndex_ = device;
        al::DeviceInfo d;
        e.deviceName_ = device > 0 && al::getDeviceInfo(device, d) ? d.name : std::string();
        if (!entry.empty()) {
            // Opening a track starts it, so one that was not playing is paused again. The values
            // are captured by copy because a URL calls back after this function has returned.
            openLocation(entry, [pos, wasPlaying](bool opened) {
                if (!opened || !theEngine.output_) return;
                if (TempoProcessor* p = currentTempoProcessor()) p->setPosition(pos);
                if (!wasPlaying) al::channelPause(theEngine.output_);
                refreshTitleAndStatus();
            });
        }
        return true;
    }
    // Falls back to the default device so that there is an output at all. The result is still
    // false, since the requested device failed, and the track is not reopened.
    if (device != -1 && al::init(-1, kOutputRate)) {
        e.deviceIndex_ = -1;
        e.deviceName_.clear();
    }
    return false;
}

void switchDevice(int device) {
    if (device <= 0) return;
    if (reinitOutput(device)) {
        // Setting and file change only after success, so a failed switch does not replace the
        // stored choice.
        appSettings().deviceName = theEngine.deviceName_;
        saveSettings();
        announce(translate("Switched to ") + theEngine.deviceName_, true);
    } else {
        announce(translate("Failed to switch audio device"), true);
    }
}

std::vector<DeviceMenuItem> deviceMenuItems() {
    std::vector<DeviceMenuItem> items;
    al::DeviceInfo d;
    for (int i = 1; al::getDeviceInfo(i, d); ++i) {
        if (!(d.flags & al::DeviceEnabled)) continue;
        // An index of -1 means the engine follows the default, so the mark goes to the device
        // flagged as default; otherwise it goes to the index in use.
        bool checked = theEngine.deviceIndex_ == i || (theEngine.deviceIndex_ == -1 && (d.flags & al::DeviceDefault));
        items.push_back({i, d.name, checked});
    }
    return items;
}

void shutdownAudio() {
    EngineState& e = theEngine;
    // Pending work is cancelled and the stream and font are released before the output itself,
    // which they were created on.
    cancelPendingOpen();
    closeStream();
    e.infoChannel_ = 0;
    e.bitrateAtOpen_ = 0;
    if (e.soundFont_) al::midiFontFree(e.soundFont_);
    e.soundFont_ = 0;
    al::freeOutput();
}

// ---------------------------------------------------------------- remembered positions ---

static bool rememberRuleApplies(double& length) {
    // Zero or less switches the rule off. With 10 minutes set, a track of 600 seconds qualifies
    // and one of 599 does not. On true, length holds the track's length and the processor is
    // active, which both callers rely on.
    int minutes = appSettings().rememberPosMinutes;
    if (minutes <= 0 || !theEngine.output_) return false;
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return false;
    length = p->getLength();
    return length >= minutes * 60.0;
}

void setListeningObserver(ListeningObserver observer) { listeningObserver = std::move(observer); }

void rememberPosition(const std::string& location) {
    // The observer hears of every track that has an active processor, however short; the minimum
    // length applies only to the database below.
    if (listeningObserver.left && theEngine.output_) {
        if (TempoProcessor* p = currentTempoProcessor(); p && p->isActive())
            listeningObserver.left(location, p->getPosition(), p->getLength());
    }
    double length = 0;
    if (!rememberRuleApplies(length)) return;
    // The location is taken as given, so it has to be the one that belongs to the stream now
    // playing.
    appDatabase().savePosition(location, currentTempoProcessor()->getPosition());
}

double savedPositionFor(const std::string& location) {
    double length = 0;
    if (rememberRuleApplies(length)) {
        const double pos = appDatabase().getSavedPosition(location);
        // A position at or beyond the end is ignored, for instance when the file has become
        // shorter; resuming there would end the track at once.
        if (pos > 0 && pos < length) return pos;
    }
    // Reached when the length rule does not apply or the database had no usable position, so the
    // database has precedence over the observer. The same range check guards its answer, and 0
    // means start from the beginning.
    if (!listeningObserver.resumeAt || !theEngine.output_) return 0;
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return 0;
    const double pos = listeningObserver.resumeAt(location);
    return pos > 0 && pos < p->getLength() ? pos : 0;
}

}  // namespace playback
