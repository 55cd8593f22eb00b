/*
 * Opens libmpv at run time and drives one mpv instance through a table of function pointers.
 * Controls go from the GUI thread to mpv as options, properties and commands; what mpv answers
 * arrives as events, which runEvents stores in atomics or posts back to the GUI thread. A load's
 * number is sent along with its loadfile command and comes back in the reply, which is how later
 * reports name the load they belong to. Until startVideoEngine has set the handle, the controls do
 * nothing, and shutdownVideoEngine must join the event thread before it destroys the instance.
 */
#include "video/video_player.h"

#include "shell/ui_host.h"
#include "video/mpv_client.h"

#include <dlfcn.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace video {

namespace {

using mpv::Handle;

// The library's functions, looked up by name; the pointers carry their
// names so the code below reads as plain client-API calls.
struct Api {
    Handle* (*mpv_create)() = nullptr;
    int (*mpv_initialize)(Handle*) = nullptr;
    void (*mpv_terminate_destroy)(Handle*) = nullptr;
    int (*mpv_set_option)(Handle*, const char*, int, void*) = nullptr;
    int (*mpv_set_option_string)(Handle*, const char*, const char*) = nullptr;
    int (*mpv_command)(Handle*, const char**) = nullptr;
    int (*mpv_command_async)(Handle*, uint64_t, const char**) = nullptr;
    int (*mpv_set_property)(Handle*, const char*, int, void*) = nullptr;
    int (*mpv_set_property_string)(Handle*, const char*, const char*) = nullptr;
    char* (*mpv_get_property_string)(Handle*, const char*) = nullptr;
    int (*mpv_observe_property)(Handle*, uint64_t, const char*, int) = nullptr;
    mpv::Event* (*mpv_wait_event)(Handle*, double) = nullptr;
    void (*mpv_wakeup)(Handle*) = nullptr;
    void (*mpv_free)(void*) = nullptr;
    const char* (*mpv_error_string)(int) = nullptr;
};
// Assigned as a whole once every lookup has succeeded, so its pointers are either all null or all
// set. A non-null handle implies that they are set.
Api api;
std::string libraryName;

// A non-empty VOX_LIBMPV replaces the list of names, so there is no fallback to the usual ones
// when it fails to load.
bool loadLibrary() {
    std::vector<std::string> names;
    if (const char* chosen = std::getenv("VOX_LIBMPV"); chosen && *chosen)
        names.push_back(chosen);
    else
        names = {"libmpv.so.2", "libmpv.so.1", "libmpv.so"};
    for (const std::string& name : names) {
        // RTLD_NOW resolves the library's symbols here, so one with unmet dependencies fails at
        // once and the next name is tried, instead of failing at a later call.
        void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) continue;
        Api found;
        bool all = true;
        // The target type of the cast is taken from the field itself, so each symbol gets the
        // signature declared in Api. One missing symbol turns `all` false for good.
        auto look = [&](auto& fn, const char* symbol) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
            all = all && fn;
        };
#define VOX_MPV_LOOKUP(name) look(found.name, #name);
        VOX_MPV_LOOKUP(mpv_create) VOX_MPV_LOOKUP(mpv_initialize) VOX_MPV_LOOKUP(mpv_terminate_destroy)
        VOX_MPV_LOOKUP(mpv_set_option) VOX_MPV_LOOKUP(mpv_set_option_string) VOX_MPV_LOOKUP(mpv_command)
        VOX_MPV_LOOKUP(mpv_command_async) VOX_MPV_LOOKUP(mpv_set_property) VOX_MPV_LOOKUP(mpv_set_property_string)
        VOX_MPV_LOOKUP(mpv_get_property_string) VOX_MPV_LOOKUP(mpv_observe_property) VOX_MPV_LOOKUP(mpv_wait_event)
        VOX_MPV_LOOKUP(mpv_wakeup) VOX_MPV_LOOKUP(mpv_free) VOX_MPV_LOOKUP(mpv_error_string)
#undef VOX_MPV_LOOKUP
        if (!all) {
            dlclose(lib);
            continue;
        }
        // Kept open for the run: mpv's own threads live in it.
        api = found;
        libraryName = name;
        return true;
    }
    return false;
}

// Observed properties; the reply number says which one changed.
enum Observed : uint64_t { ObsTime = 1, ObsDuration, ObsPause, ObsIdle, ObsEof, ObsVolume, ObsMute, ObsTracks };

// Set as the last step of a successful start; null means that no instance exists. The event thread
// works on its own copy, passed as an argument.
Handle* handle = nullptr;  // GUI thread creates and destroys it
std::thread eventThread;
std::atomic<bool> running{false};
VideoListener listener;

// Written by the event thread (and reset by the GUI thread), read anywhere.
std::atomic<double> timePos{0}, duration{0}, volume{1};
// Paused and idle start out true, so nothing counts as playing before mpv has reported.
std::atomic<bool> paused{true}, idle{true}, endReached{false}, muted{false};
std::atomic<int> trackCount{0};
// Loads: the GUI thread counts them; the event thread learns which one mpv
// works on from the reply to its loadfile command.
std::atomic<uint64_t> loadsRequested{0};

// Volume and mute are left as they are: they belong to the player, not to the file.
void resetCache() {
    timePos = 0;
    duration = 0;
    paused = true;
    idle = true;
    endReached = false;
    trackCount = 0;
}

// The function pointer is copied when the report is made, so a listener set afterwards does not
// receive reports already queued. A null function means nobody listens.
void post(void (*fn)(uint64_t), uint64_t load) {
    if (fn) runOnGui([fn, load] { fn(load); });
}

// A report without data leaves the cached value as it was. Each value is taken only in the format
// it was observed with; mpv's volume is a percentage, so 150 is stored as 1.5.
void onProperty(uint64_t which, const mpv::EventProperty& p, uint64_t activeLoad) {
    if (!p.data) return;
    if (p.format == mpv::FormatDouble) {
        const double v = *static_cast<double*>(p.data);
        if (which == ObsTime) timePos = v;
        if (which == ObsDuration) duration = v;
        if (which == ObsVolume) volume = v / 100.0;
    } else if (p.format == mpv::FormatFlag) {
        // mpv passes a flag as an int, so it has to be read as one and not as a bool.
        const bool v = *static_cast<int*>(p.data) != 0;
        if (which == ObsPause) paused = v;
        if (which == ObsIdle) idle = v;
        if (which == ObsMute) muted = v;
        if (which == ObsEof) {
            // Only the change from false to true is posted. The end-of-file event uses the same
            // exchange, so an end seen both ways is reported once.
            const bool was = endReached.exchange(v);
            if (v && !was && activeLoad) post(listener.ended, activeLoad);
        }
    } else if (p.format == mpv::FormatInt64 && which == ObsTracks) {
        trackCount = int(*static_cast<int64_t*>(p.data));
    }
}

// Body of the event thread. activeLoad and awaitingFrame are locals because no other thread needs
// them.
void runEvents(Handle* h) {
    uint64_t activeLoad = 0;     // the load mpv works on
    bool awaitingFrame = false;  // its first frame is not up yet
    while (running) {
        // The 0.1 s limit has `running` checked again even when mpv is silent; a timeout yields
        // EventNone, which the default case ignores. The event belongs to mpv and holds only until
        // the next wait, so what is posted must be copied out first.
        mpv::Event* ev = api.mpv_wait_event(h, 0.1);
        if (!ev) continue;
        switch (ev->event_id) {
            case mpv::EventShutdown: running = false; break;
            case mpv::EventCommandReply:
                // Load numbers start at 1, so a reply numbered 0 belongs to no load.
                if (ev->reply_userdata == 0) break;
                if (ev->error < 0) {
                    // A refused load is reported under its own number, while activeLoad stays with
                    // the load before it.
                    const uint64_t load = ev->reply_userdata;
                    std::string why = api.mpv_error_string(ev->error);
                    if (listener.failed) runOnGui([fn = listener.failed, load, why] { fn(load, why); });
                    break;
                }
                activeLoad = ev->reply_userdata;
                awaitingFrame = true;
                break;
            case mpv::EventEndFile: {
                auto* end = static_cast<mpv::EndFileData*>(ev->data);
                // Other reasons, such as EndStop when a new load replaces the file, match neither
                // branch below and are not reported.
                if (!end || !activeLoad) break;
                if (end->reason == mpv::EndError) {
                    const uint64_t load = activeLoad;
                    std::string why = api.mpv_error_string(end->error);
                    if (listener.failed) runOnGui([fn = listener.failed, load, why] { fn(load, why); });
                    // Without this, a later playback restart could announce a start for the load
                    // that failed.
                    awaitingFrame = false;
                } else if (end->reason == mpv::EndEof && !endReached.exchange(true)) {
                    post(listener.ended, activeLoad);
                }
                break;
            }
            case mpv::EventFileLoaded:
                if (activeLoad) post(listener.loaded, activeLoad);
                break;
            case mpv::EventPlaybackRestart:
                // mpv also sends this event after a seek; the flag lets only the first one after a
                // load count as its start.
                if (awaitingFrame) post(listener.started, activeLoad);
                awaitingFrame = false;
                break;
            case mpv::EventPropertyChange:
                if (ev->data) onProperty(ev->reply_userdata, *static_cast<mpv::EventProperty*>(ev->data), activeLoad);
                break;
            default: break;
        }
    }
}

bool setOption(Handle* h, const char* name, const std::string& value) {
    return api.mpv_set_option_string(h, name, value.c_str()) >= 0;
}

// Blocks until mpv has run the command. The pointers in argv borrow from `args`, and mpv finds the
// end of the list by the closing null.
bool command(const std::vector<std::string>& args) {
    if (!handle) return false;
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return api.mpv_command(handle, argv.data()) >= 0;
}

void setFlag(const char* name, bool on) {
    if (!handle) return;
    int flag = on ? 1 : 0;
    api.mpv_set_property(handle, name, mpv::FormatFlag, &flag);
}

// "-5.0": one decimal with a point whatever the locale says.
std::string seconds(double s) {
    char text[64];
    // 12.34 gives "12.3". A number too long for the buffer gives "0".
    auto [end, ec] = std::to_chars(text, text + sizeof text, s, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text, end) : "0";
}

}  // namespace

// GUI thread.  A library found stays; a missing one is looked for again at
// the next question, so installing it while the player runs is enough.
bool videoEngineAvailable() {
    static bool available = false;
    if (!available) available = loadLibrary();
    return available;
}

std::string videoLibraryName() { return videoEngineAvailable() ? libraryName : std::string(); }

// The order matters: mpv needs settings such as the window before mpv_initialize, and the handle
// is published only when the thread runs, so each failure on the way just destroys the local
// instance. Options passed while an instance exists are ignored.
bool startVideoEngine(const EngineOptions& o) {
    if (handle) return true;
    if (!videoEngineAvailable()) return false;
    Handle* h = api.mpv_create();
    if (!h) return false;
    if (o.windowId) {
        int64_t wid = o.windowId;
        api.mpv_set_option(h, "wid", mpv::FormatInt64, &wid);
    }
    // The window answers every key and click itself; mpv only draws.
    setOption(h, "vo", o.videoOutput.empty() ? "gpu,x11" : o.videoOutput);
    setOption(h, "hwdec", o.hardwareDecoding.empty() ? "no" : o.hardwareDecoding);
    if (!o.audioOutput.empty()) setOption(h, "ao", o.audioOutput);
    if (const char* log = std::getenv("VOX_MPV_MSG_LEVEL"); log && *log) {
        setOption(h, "terminal", "yes");
        setOption(h, "msg-level", log);
    }
    // At its end the file stays open instead of being unloaded, so the end is normally noticed
    // through the eof-reached property and not through an end-file event.
    setOption(h, "keep-open", "yes");
    setOption(h, "input-default-bindings", "no");
    setOption(h, "input-vo-keyboard", "no");
    setOption(h, "input-cursor", "no");
    setOption(h, "osd-level", "1");
    setOption(h, "ytdl", "yes");
    if (!o.ytdlpPath.empty()) setOption(h, "script-opts", "ytdl_hook-ytdl_path=" + o.ytdlpPath);
    setOption(h, "cache", "yes");
    setOption(h, "demuxer-max-bytes", "150MiB");
    setOption(h, "sub-auto", "fuzzy");
    if (api.mpv_initialize(h) < 0) {
        api.mpv_terminate_destroy(h);
        return false;
    }
    // The number comes back as reply_userdata and the format with the value; onProperty tests
    // both, so a change here needs the matching branch there.
    api.mpv_observe_property(h, ObsTime, "time-pos", mpv::FormatDouble);
    api.mpv_observe_property(h, ObsDuration, "duration", mpv::FormatDouble);
    api.mpv_observe_property(h, ObsPause, "pause", mpv::FormatFlag);
    api.mpv_observe_property(h, ObsIdle, "idle-active", mpv::FormatFlag);
    api.mpv_observe_property(h, ObsEof, "eof-reached", mpv::FormatFlag);
    api.mpv_observe_property(h, ObsVolume, "volume", mpv::FormatDouble);
    api.mpv_observe_property(h, ObsMute, "mute", mpv::FormatFlag);
    api.mpv_observe_property(h, ObsTracks, "track-list/count", mpv::FormatInt64);
    // Must come before the thread starts, or it could wipe out values the thread has just stored.
    resetCache();
    running = true;
    try {
        eventThread = std::thread(runEvents, h);
    } catch (const std::system_error&) {
        running = false;
        api.mpv_terminate_destroy(h);
        return false;
    }
    handle = h;
    return true;
}

bool videoEngineStarted() { return handle != nullptr; }

// The wakeup ends a wait in progress, so the join need not sit out the 0.1 s. Destroying comes
// after the join because the thread uses the same instance until it leaves its loop.
void shutdownVideoEngine() {
    if (!handle) return;
    running = false;
    api.mpv_wakeup(handle);
    if (eventThread.joinable()) eventThread.join();
    api.mpv_terminate_destroy(handle);
    handle = nullptr;
    resetCache();
}

void setVideoListener(const VideoListener& l) { listener = l; }

uint64_t loadVideo(const std::string& location) {
    if (!handle) return 0;
    // The number is kept only once mpv has taken the command, so a refused load does not use one
    // up: after load 3, a refused attempt and the next good one both try 4.
    const uint64_t load = loadsRequested + 1;
    // Cleared so that the end of the new file counts as a fresh change; otherwise the exchange on
    // the event thread would find it already set and post nothing.
    endReached = false;
    idle = false;
    const char* args[] = {"loadfile", location.c_str(), "replace", nullptr};
    if (api.mpv_command_async(handle, load, args) < 0) return 0;
    loadsRequested = load;
    return load;
}

uint64_t currentLoad() { return loadsRequested; }

void pauseVideo() { setFlag("pause", true); }
void resumeVideo() { setFlag("pause", false); }
void togglePauseVideo() { setFlag("pause", !paused); }

bool seekVideoRelative(double s) { return command({"seek", seconds(s), "relative"}); }
bool seekVideoAbsolute(double s) { return command({"seek", seconds(s), "absolute"}); }

// A factor of 0.5 is sent as 50. The cached volume follows only when mpv reports the change.
void setVideoVolume(float factor) {
    if (!handle) return;
    double percent = double(factor) * 100.0;
    api.mpv_set_property(handle, "volume", mpv::FormatDouble, &percent);
}

void setVideoMute(bool on) { setFlag("mute", on); }

void stopVideo() {
    if (!handle) return;
    command({"stop"});
    // Set here as well so that readers see the stopped state at once, without waiting for mpv's
    // reports.
    timePos = 0;
    duration = 0;
    idle = true;
}

double videoPosition() { return timePos; }
double videoDuration() { return duration; }
// With nothing loaded, both this and videoPlaying answer false.
bool videoPaused() { return paused && !idle; }
bool videoPlaying() { return handle && !paused && !idle; }
bool videoIdle() { return idle; }
bool videoEndReached() { return endReached; }
double videoVolume() { return volume; }
bool videoMuted() { return muted; }
int videoTrackCount() { return trackCount; }

std::string videoProperty(const std::string& name) {
    if (!handle) return {};
    char* text = api.mpv_get_property_string(handle, name.c_str());
    if (!text) return {};
    std::string out = text;
    // The text was allocated by mpv and must go back through mpv_free, after it has been copied.
    api.mpv_free(text);
    return out;
}

std::string videoTitle() { return videoProperty("media-title"); }

bool setVideoProperty(const std::string& name, const std::string& value) {
    return handle && api.mpv_set_property_string(handle, name.c_str(), value.c_str()) >= 0;
}

bool videoCommand(const std::vector<std::string>& args) { return command(args); }

}  // namespace video
