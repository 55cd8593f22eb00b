#include "playback/engine.h"

#include "audio/tempo_processor.h"
#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/chapters.h"
#include "playback/playlist.h"
#include "playback/track_info.h"
#include "playback/volume.h"
#include "shell/text_case.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>

namespace playback {

namespace {

PlaybackEngine theEngine;
CommandPoster commandPoster = nullptr;
MetaHandler metaHandler = nullptr;

// Sent with every network request; some stations refuse unknown clients.
constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";
constexpr int kOutputRate = 44100;
constexpr int kCommandNextTrack = 204;

const char* const kMidiExtensions[] = {".mid", ".midi", ".kar", ".rmi"};
const char* const kVideoExtensions[] = {".mkv", ".avi", ".mov", ".webm", ".flv", ".ts", ".m2ts", ".vob",
                                        ".ogv", ".3gp", ".mpg", ".mpeg", ".m4v", ".divx", ".rmvb"};

void refreshTitleAndStatus() {
    refreshTitle();
    refreshStatus();
}

// Error boxes for a single explicit open; inside a longer playlist the
// playlist moves on silently.
bool reportErrorsForThisOpen() { return playlist().entries.size() <= 1; }

// Runs on the library's sync thread: only posts.
void onEndOfTrack(al::Handle, al::Handle) {
    const AppSettings& s = appSettings();
    long param = (!s.autoAdvance && s.repeatMode == 0) ? 1 : 0;
    if (commandPoster) commandPoster(kCommandNextTrack, param);
}

void onMetadata(al::Handle, al::Handle) {
    if (metaHandler) runOnGui([] { metaHandler(); });
}

void freeOutputStream() {
    PlaybackEngine& e = theEngine;
    if (e.output) {
        if (e.endSync) al::channelRemoveSync(e.output, e.endSync);
        al::channelStop(e.output);
        al::streamFree(e.output);
    }
    e.output = 0;
    e.endSync = 0;
}

void freeSource() {
    PlaybackEngine& e = theEngine;
    if (e.source) {
        if (e.metaSync) al::channelRemoveSync(e.source, e.metaSync);
        al::streamFree(e.source);
    }
    e.source = 0;
    e.metaSync = 0;
}

void readSourceInfo(al::Handle src) {
    PlaybackEngine& e = theEngine;
    al::ChannelInfo info;
    if (al::channelGetInfo(src, info)) e.sampleRate = float(info.freq);
    e.infoChannel = src;
    float kbps = 0;
    e.bitrateAtOpen = al::channelGetAttribute(src, al::Attrib::Bitrate, kbps) ? int(kbps) : 0;
}

// Builds the tempo stream over the source; returns the output or 0.
al::Handle attachProcessor(int algorithm, bool applyTempo) {
    PlaybackEngine& e = theEngine;
    setTempoAlgorithm(algorithm);
    releaseTempoProcessor();
    TempoProcessor* p = currentTempoProcessor();
    if (!p) return 0;
    if (applyTempo) p->setTempo(e.tempo);
    p->setPitch(e.pitch);
    return p->attach(e.source, e.sampleRate);
}

void finishAttach(bool applyRate) {
    PlaybackEngine& e = theEngine;
    TempoProcessor* p = currentTempoProcessor();
    // The SoundTouch stream frees its source itself.
    if (p && p->getAlgorithm() == 0) e.source = 0;
    if (applyRate && e.rate != 1.0f) al::channelSetAttribute(e.output, al::Attrib::Freq, e.rate * e.sampleRate);
}

}  // namespace

PlaybackEngine& engine() { return theEngine; }
void setCommandPoster(CommandPoster poster) { commandPoster = poster; }
void setMetaHandler(MetaHandler handler) { metaHandler = handler; }

bool isUrl(const std::string& location) {
    return startsWithNoCase(location, "http://") || startsWithNoCase(location, "https://") ||
           startsWithNoCase(location, "ftp://");
}

std::string displayName(const std::string& location) {
    if (isUrl(location)) return location;
    size_t slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

std::string extensionOf(const std::string& location) {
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

std::string urlErrorReason(al::Error code) {
    switch (code) {
        case al::Error::FileOpen: return translate("Could not connect to URL.");
        case al::Error::Format: return translate("Unsupported sample format.");
        case al::Error::Ssl: return translate("SSL/HTTPS not supported.");
        case al::Error::NoNet: return translate("No internet connection.");
        case al::Error::Timeout: return translate("Connection timed out.");
        case al::Error::FileForm: return translate("Unsupported stream format.");
        case al::Error::Codec: return translate("Required codec is not available.");
        default: return translate("Could not open stream.");
    }
}

// ---------------------------------------------------------------- start-up ---

static int findDeviceByName(const std::string& name) {
    if (name.empty()) return -1;
    al::DeviceInfo d;
    for (int i = 1; al::getDeviceInfo(i, d); ++i) {
        if (!(d.flags & al::DeviceEnabled)) continue;
        if (d.name == name) return i;
    }
    return -1;
}

bool initAudio() {
    PlaybackEngine& e = theEngine;
    AppSettings& s = appSettings();
    al::setConfig(al::Config::Buffer, s.bufferSize);
    al::setConfig(al::Config::UpdatePeriod, s.updatePeriod);
    al::setConfig(al::Config::CurveVol, 1);

    int device = findDeviceByName(s.deviceName);
    if (!al::init(device, kOutputRate)) {
        bool ok = false;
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
    e.deviceIndex = device;
    e.deviceName = s.deviceName;
    loadPlugins();

    if (e.soundFont) al::midiFontFree(e.soundFont);
    e.soundFont = 0;
    al::setConfig(al::Config::MidiVoices, s.midiMaxVoices);
    if (!s.soundFont.empty()) {
        e.soundFont = al::midiFontInit(s.soundFont);
        if (e.soundFont) al::midiStreamSetFont(0, e.soundFont);
    }

    al::setUserAgent(kUserAgent);
    al::setConfig(al::Config::NetTimeout, 30000);
    al::setConfig(al::Config::NetBuffer, 10000);
    al::setConfig(al::Config::NetPrebuf, 50);
    return true;
}

void loadPlugins() {
    al::ModuleReport r = al::availableModules();
    theEngine.loadedPlugins = r.loaded;
    theEngine.failedPlugins = r.failed;
}

std::string pluginReport() {
    auto join = [](const std::vector<std::string>& v) {
        if (v.empty()) return translate("(none)");
        std::string out;
        for (auto& s : v) out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    return translate("Loaded: ") + join(theEngine.loadedPlugins) + "\n" + translate("Failed: ") +
           join(theEngine.failedPlugins);
}

// ---------------------------------------------------------------- opening ---

bool openLocation(const std::string& location) {
    PlaybackEngine& e = theEngine;
    if (isUrl(location)) return openUrl(location, false);
    std::string ext = extensionOf(location);
    if (isVideoExtension(ext)) {
        // Video playback arrives with the video player; until then say what is missing.
        showMessage(translate("Cannot play video file:") + "\n" + displayName(location) + "\n\n" +
                        translate("Voxtrellian needs libmpv to play video files.") + "\n\n" +
                        translate("Install libmpv from your distribution's packages (for example libmpv2):") +
                        "\nhttps://mpv.io/installation/\n\n" + translate("Then start Voxtrellian again."),
                    MessageKind::Info);
        return false;
    }
    e.opening = true;
    e.live = false;
    freeOutputStream();
    freeSource();
    chapters().clear();

    const AppSettings& s = appSettings();
    const uint32_t flags = al::StreamDecode | al::SampleFloat;
    if (isMidiExtension(ext) && s.midiSincInterp) {
        e.source = al::midiStreamCreateFile(location, flags | al::MidiSincInterp);
        if (e.source && e.soundFont) al::midiStreamSetFont(e.source, e.soundFont);
    } else if (isMidiExtension(ext)) {
        e.source = al::midiStreamCreateFile(location, flags);
    } else {
        e.source = al::streamCreateFile(location, flags);
    }
    if (!e.source) {
        al::Error code = al::lastError();
        e.opening = false;
        if (reportErrorsForThisOpen())
            showMessage(translate("Cannot play file:") + "\n" + displayName(location) + "\n\n" + fileErrorReason(code),
                        MessageKind::Error);
        return false;
    }
    readSourceInfo(e.source);

    int algorithm = s.tempoAlgorithm;
    e.output = attachProcessor(algorithm, true);
    if (!e.output && algorithm != 0) e.output = attachProcessor(0, true);
    if (!e.output) {
        freeSource();
        e.infoChannel = 0;
        e.opening = false;
        if (reportErrorsForThisOpen()) showMessage(translate("Failed to create tempo stream."), MessageKind::Error);
        return false;
    }
    finishAttach(true);
    applyVolumeStage(e.output);
    e.endSync = al::channelSetSync(e.output, al::SyncType::End, onEndOfTrack);
    double pos = savedPositionFor(location);
    if (pos > 0) currentTempoProcessor()->setPosition(pos);
    al::channelPlay(e.output, false);
    loadChapters(tagChannel());
    e.mode = 1;
    e.opening = false;
    refreshTitleAndStatus();
    return true;
}

bool openUrl(const std::string& url, bool quiet) {
    PlaybackEngine& e = theEngine;
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        showMessage(translate("Only http:// and https:// URLs are supported."), MessageKind::Warning);
        return false;
    }
    e.opening = true;
    freeOutputStream();
    freeSource();
    chapters().clear();  // streams have none

    const uint32_t flags = al::StreamDecode | al::SampleFloat;
    e.source = al::streamCreateUrl(url, flags);
    if (!e.source) {
        al::Error code = al::lastError();
        e.opening = false;
        if (!quiet) {
            std::string shown = url.size() > 100 ? url.substr(0, 100) + "..." : url;
            showMessage(translate("Cannot play URL:") + "\n" + shown + "\n\n" + translate("Error: ") +
                            urlErrorReason(code) + " (" + translate("code ") + std::to_string(int(code)) + ")",
                        MessageKind::Error);
        }
        return false;
    }
    readSourceInfo(e.source);
    e.metaSync = al::channelSetSync(e.source, al::SyncType::Meta, onMetadata);
    e.live = al::channelGetLength(e.source) == al::LengthUnknown;

    e.output = attachProcessor(0, !e.live);
    if (!e.output) {
        freeSource();
        e.infoChannel = 0;
        e.opening = false;
        if (!quiet) showMessage(translate("Failed to create tempo stream for URL."), MessageKind::Error);
        return false;
    }
    finishAttach(!e.live);
    applyVolumeStage(e.output);
    al::channelSetAttribute(e.output, al::Attrib::Buffer, 1.0f);
    e.endSync = al::channelSetSync(e.output, al::SyncType::End, onEndOfTrack);
    al::channelPlay(e.output, false);
    e.mode = 1;
    e.opening = false;
    refreshTitleAndStatus();
    return true;
}

// ---------------------------------------------------------------- transport ---

static void openCurrentOrFirst() {
    Playlist& pl = playlist();
    if (!pl.validIndex(pl.current)) {
        if (!pl.entries.empty()) playIndex(0, true);
        return;
    }
    const std::string entry = pl.entries[size_t(pl.current)];
    if (isUrl(entry) ? openUrl(entry, false) : openLocation(entry)) {
        if (theEngine.output) {
            al::channelPlay(theEngine.output, false);
            refreshTitle();
        }
    }
}

void play() {
    PlaybackEngine& e = theEngine;
    if (e.output) {
        if (al::channelIsActive(e.output) == al::Active::Playing) {
            if (TempoProcessor* p = currentTempoProcessor()) p->setPosition(0);
        }
        al::channelPlay(e.output, false);
        refreshTitle();
    } else {
        openCurrentOrFirst();
    }
    refreshStatus();
}

void pause() {
    PlaybackEngine& e = theEngine;
    if (!e.output) return;
    if (e.live) {
        announce(translate("Cannot pause live stream"), true);
        return;
    }
    al::channelPause(e.output);
    int rewindMs = appSettings().rewindOnPauseMs;
    if (rewindMs > 0 && !e.loading && !e.opening && !forgetFreedOutput()) {
        if (TempoProcessor* p = currentTempoProcessor(); p && p->isActive() && p->getLength() > 0) {
            double len = p->getLength();
            p->setPosition(std::min(len, std::max(0.0, p->getPosition() - rewindMs / 1000.0)));
        }
    }
    refreshTitleAndStatus();
}

void togglePlayPause() {
    PlaybackEngine& e = theEngine;
    if (e.output) {
        if (al::channelIsActive(e.output) == al::Active::Playing) {
            if (e.live) stop();
            else pause();
        } else {
            al::channelPlay(e.output, false);
            refreshTitle();
        }
    } else {
        openCurrentOrFirst();
    }
    refreshStatus();
}

void stop() {
    PlaybackEngine& e = theEngine;
    if (e.live) {
        freeOutputStream();
        freeSource();
        e.infoChannel = 0;
        e.live = false;
        e.bitrateAtOpen = 0;
        releaseTempoProcessor();
    } else if (e.output) {
        al::channelStop(e.output);
        if (TempoProcessor* p = currentTempoProcessor(); p && p->isActive()) p->setPosition(0);
    }
    refreshTitleAndStatus();
}

bool forgetFreedOutput() {
    PlaybackEngine& e = theEngine;
    if (!e.output || al::channelIsActive(e.output) != al::Active::Stopped || al::lastError() != al::Error::Handle)
        return false;
    e.output = 0;
    e.source = 0;
    return true;
}

double currentPosition() {
    PlaybackEngine& e = theEngine;
    if (!e.output) return 0;
    TempoProcessor* p = currentTempoProcessor();
    return p && p->isActive() ? p->getPosition() : 0;
}

// ---------------------------------------------------------------- devices ---

bool reinitOutput(int device) {
    PlaybackEngine& e = theEngine;
    bool wasPlaying = e.output && al::channelIsActive(e.output) == al::Active::Playing;
    double pos = 0;
    std::string entry;
    bool hadStream = e.output != 0;
    if (hadStream) {
        TempoProcessor* p = currentTempoProcessor();
        pos = p && p->isActive() ? p->getPosition() : 0;
        Playlist& pl = playlist();
        if (pl.validIndex(pl.current)) entry = pl.entries[size_t(pl.current)];
        releaseTempoProcessor();  // frees the output stream (and a SoundTouch source)
        e.output = 0;
        e.endSync = 0;
        freeSource();
    }
    al::freeOutput();
    if (al::init(device, kOutputRate)) {
        e.deviceIndex = device;
        al::DeviceInfo d;
        e.deviceName = device > 0 && al::getDeviceInfo(device, d) ? d.name : std::string();
        if (!entry.empty()) {
            openLocation(entry);
            if (e.output) {
                if (TempoProcessor* p = currentTempoProcessor()) p->setPosition(pos);
                if (!wasPlaying) al::channelPause(e.output);
                refreshTitleAndStatus();
            }
        }
        return true;
    }
    if (device != -1 && al::init(-1, kOutputRate)) {
        e.deviceIndex = -1;
        e.deviceName.clear();
    }
    return false;
}

void switchDevice(int device) {
    if (device <= 0) return;
    if (reinitOutput(device)) {
        appSettings().deviceName = theEngine.deviceName;
        saveSettings();
        announce(translate("Switched to ") + theEngine.deviceName, true);
    } else {
        announce(translate("Failed to switch audio device"), true);
    }
}

std::vector<DeviceMenuItem> deviceMenuItems() {
    std::vector<DeviceMenuItem> items;
    al::DeviceInfo d;
    for (int i = 1; al::getDeviceInfo(i, d); ++i) {
        if (!(d.flags & al::DeviceEnabled)) continue;
        bool checked = theEngine.deviceIndex == i || (theEngine.deviceIndex == -1 && (d.flags & al::DeviceDefault));
        items.push_back({i, d.name, checked});
    }
    return items;
}

void shutdownAudio() {
    PlaybackEngine& e = theEngine;
    releaseTempoProcessor();
    e.output = 0;
    e.endSync = 0;
    freeSource();
    e.infoChannel = 0;
    e.bitrateAtOpen = 0;
    if (e.soundFont) al::midiFontFree(e.soundFont);
    e.soundFont = 0;
    al::freeOutput();
}

// ---------------------------------------------------------------- remembered positions ---

static bool rememberRuleApplies(double& length) {
    int minutes = appSettings().rememberPosMinutes;
    if (minutes <= 0 || !theEngine.output) return false;
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return false;
    length = p->getLength();
    return length >= minutes * 60.0;
}

void rememberPosition(const std::string& location) {
    double length = 0;
    if (!rememberRuleApplies(length)) return;
    appDatabase().savePosition(location, currentTempoProcessor()->getPosition());
}

double savedPositionFor(const std::string& location) {
    double length = 0;
    if (!rememberRuleApplies(length)) return 0;
    double pos = appDatabase().getSavedPosition(location);
    return pos > 0 && pos < length ? pos : 0;
}

}  // namespace playback
