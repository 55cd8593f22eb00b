// Handle registry, configuration values and SoundFonts.
#include "audiolib/channel.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace al {

namespace {

// Hands out handles, finds channels by them, and keeps the settings and SoundFont paths used to
// open streams. An item such as a sync maps to its channel's handle, which is then looked up like
// any other. Channels and owners share one mutex, settings and fonts another, and the two are not
// held together. Lookups report failure by null, zero, false or an empty result, in many cases
// with the last error set.
std::mutex regMutex;
Handle nextHandle = 1;
std::unordered_map<Handle, ChannelPtr> channels;
std::unordered_map<Handle, Handle> owners;  // fx/dsp/sync/encoder -> channel

std::mutex configMutex;
// This table also decides which options exist: setConfig refuses one that is not listed here, and
// getConfig answers -1 for it.
std::map<Config, int> configValues = {
    {Config::Buffer, 500},       {Config::UpdatePeriod, 100}, {Config::CurveVol, 0},
    {Config::NetTimeout, 30000}, {Config::NetBuffer, 10000},  {Config::NetPrebuf, 50},
    {Config::MidiVoices, 256},
};
std::string userAgent = "Voxtrellian";

std::unordered_map<Handle, std::string> fonts;  // guarded by configMutex
// Zero means no font was chosen, and midiOptions then falls back to the system's. Guarded by
// configMutex.
Handle defaultFont = 0;

}  // namespace

Handle newHandle() {
    std::lock_guard lock(regMutex);
    Handle h = nextHandle++;
    // Zero stands for "no handle", so the counter steps over it when it wraps.
    if (nextHandle == 0) nextHandle = 1;
    return h;
}

void registerChannel(const ChannelPtr& ch) {
    std::lock_guard lock(regMutex);
    channels[ch->handle] = ch;
}

ChannelPtr findChannel(Handle h) {
    std::lock_guard lock(regMutex);
    auto it = channels.find(h);
    // A channel marked freed counts as gone even while it is still in the map.
    if (it == channels.end() || it->second->freed) {
        setLastError(Error::Handle);
        return nullptr;
    }
    return it->second;
}

// Takes the channel out together with the ownership entries that point to it, so its items stop
// resolving too. An unknown handle gives null and leaves the last error as it was.
ChannelPtr unregisterChannel(Handle h) {
    std::lock_guard lock(regMutex);
    auto it = channels.find(h);
    if (it == channels.end()) return nullptr;
    ChannelPtr ch = it->second;
    channels.erase(it);
    // erase returns the next iterator, so the loop must not advance again after removing an entry.
    for (auto o = owners.begin(); o != owners.end();)
        o = o->second == h ? owners.erase(o) : std::next(o);
    return ch;
}

// Returns a copy of the list so that callers can walk it without holding regMutex. Channels marked
// freed are not filtered out.
std::vector<ChannelPtr> allChannels() {
    std::lock_guard lock(regMutex);
    std::vector<ChannelPtr> out;
    for (auto& [h, ch] : channels) out.push_back(ch);
    return out;
}

void registerOwned(Handle item, Handle channel) {
    std::lock_guard lock(regMutex);
    owners[item] = channel;
}

void unregisterOwned(Handle item) {
    std::lock_guard lock(regMutex);
    owners.erase(item);
}

ChannelPtr findOwner(Handle item) {
    Handle owner = 0;
    {
        // The lock has to end with this block: findChannel takes the same non-recursive mutex and
        // would deadlock.
        std::lock_guard lock(regMutex);
        auto it = owners.find(item);
        if (it != owners.end()) owner = it->second;
    }
    if (!owner) {
        setLastError(Error::Handle);
        return nullptr;
    }
    return findChannel(owner);
}

// ---------------------------------------------------------------- config ---

static int clampConfig(Config option, int value) {
    // Values out of range are moved to the nearest limit, not refused: a Buffer of 5 becomes 10,
    // and 9000 becomes 5000.
    switch (option) {
        case Config::Buffer: return std::clamp(value, 10, 5000);
        case Config::UpdatePeriod: return std::clamp(value, 5, 500);
        case Config::NetTimeout: return std::max(value, 100);
        case Config::NetBuffer: return std::clamp(value, 500, 60000);
        case Config::NetPrebuf: return std::clamp(value, 0, 100);
        case Config::MidiVoices: return std::clamp(value, 1, 1000);
        default: return value;
    }
}

// Read by the device callback, which takes no lock.
std::atomic<bool> curveVolume{false};

bool setConfig(Config option, int value) {
    std::lock_guard lock(configMutex);
    auto it = configValues.find(option);
    if (it == configValues.end()) {
        setLastError(Error::IllegalType);
        return false;
    }
    it->second = clampConfig(option, value);
    // Mirrors the stored value for volumeCurveOn, with any nonzero value meaning on. Relaxed order
    // is enough because the flag announces no other data.
    if (option == Config::CurveVol) curveVolume.store(it->second != 0, std::memory_order_relaxed);
    setLastError(Error::Ok);
    return true;
}

bool volumeCurveOn() { return curveVolume.load(std::memory_order_relaxed); }

int getConfig(Config option) {
    std::lock_guard lock(configMutex);
    auto it = configValues.find(option);
    return it == configValues.end() ? -1 : it->second;
}

void setUserAgent(const std::string& agent) {
    std::lock_guard lock(configMutex);
    userAgent = agent;
}

NetOptions netOptions() {
    // One lock over the reads keeps the values consistent with each other. The metadata callback
    // and cancel flags keep their defaults.
    std::lock_guard lock(configMutex);
    NetOptions o;
    o.userAgent = userAgent;
    o.timeoutMs = configValues[Config::NetTimeout];
    o.bufferMs = configValues[Config::NetBuffer];
    o.prebufPercent = configValues[Config::NetPrebuf];
    return o;
}

// ---------------------------------------------------------------- MIDI ---

std::string systemSoundFontPath() {
    namespace fs = std::filesystem;
    // Listed in order of preference; the first path that exists wins.
    for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                          "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"}) {
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be checked counts as
        // absent.
        if (fs::exists(p, ec)) return p;
    }
    return {};
}

MidiOptions midiOptions() {
    std::lock_guard lock(configMutex);
    MidiOptions o;
    o.voices = configValues[Config::MidiVoices];
    // newHandle never returns zero, so an unset default finds nothing here and the system font is
    // used. That path may be empty too.
    auto it = fonts.find(defaultFont);
    o.soundFont = it != fonts.end() ? it->second : systemSoundFontPath();
    return o;
}

std::string fontPath(Handle font) {
    std::lock_guard lock(configMutex);
    auto it = fonts.find(font);
    return it == fonts.end() ? std::string() : it->second;
}

// A SoundFont must at least be a RIFF "sfbk" file; the synthesiser loads it
// per stream, so a bad one is refused here rather than at every open.
Handle midiFontInit(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        setLastError(Error::FileOpen);
        return 0;
    }
    char head[12] = {};
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // Bytes 0 to 3 and 8 to 11 are compared; the RIFF size between them is not. A file shorter
    // than 12 bytes is refused as well.
    if (n != sizeof head || std::string(head, 4) != "RIFF" || std::string(head + 8, 4) != "sfbk") {
        setLastError(Error::FileForm);
        return 0;
    }
    // Fetched before configMutex is locked, because newHandle locks regMutex and the two should
    // not nest.
    Handle h = newHandle();
    std::lock_guard lock(configMutex);
    fonts[h] = path;
    setLastError(Error::Ok);
    return h;
}

bool midiFontFree(Handle font) {
    std::lock_guard lock(configMutex);
    if (!fonts.erase(font)) {
        setLastError(Error::Handle);
        return false;
    }
    // Without this the default would name a font that is gone; zero returns midiOptions to the
    // system font.
    if (defaultFont == font) defaultFont = 0;
    setLastError(Error::Ok);
    return true;
}

bool midiStreamSetFont(Handle stream, Handle font) {
    std::string path = fontPath(font);
    // Empty can only mean an unknown handle, since midiFontInit could not have opened an empty
    // path.
    if (path.empty()) {
        setLastError(Error::Handle);
        return false;
    }
    // Stream 0 sets the default that later midiOptions calls pick up, and touches no channel.
    if (stream == 0) {
        std::lock_guard lock(configMutex);
        defaultFont = font;
        setLastError(Error::Ok);
        return true;
    }
    ChannelPtr ch = findChannel(stream);
    if (!ch) return false;
    std::lock_guard lock(ch->mutex);
    if (ch->kind != ChannelKind::Midi || !ch->source || !ch->source->setSoundFont(path)) {
        setLastError(Error::NotAvailable);
        return false;
    }
    setLastError(Error::Ok);
    return true;
}

// Only the MIDI entry is tested, by looking for a system SoundFont; fonts added through
// midiFontInit do not count.
ModuleReport availableModules() {
    ModuleReport r;
    r.loaded.push_back("FFmpeg");
    r.loaded.push_back("SoundTouch");
    (systemSoundFontPath().empty() ? r.failed : r.loaded).push_back("FluidSynth MIDI");
    r.loaded.push_back("LAME MP3 encoder");
    r.loaded.push_back("libsndfile");
    return r;
}

}  // namespace al
