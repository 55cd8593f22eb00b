// `voxtrellian-player`: settles the start, plays the first track, and only
// then loads the window module (the toolkit and everything on it) and runs
// it.  Links no toolkit: the first audio does not wait for GTK and wx to be
// mapped, and their loading overlaps the track that already plays.
#include "audiolib/audiolib.h"
#include "persistence/app_database.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "platform/single_instance.h"
#include "playback/effects.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/folder_scan.h"
#include "playback/listening_scope.h"
#include "playback/loudness.h"
#include "playback/skip_silence.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "playback/speech_settings.h"
#include "radio/song_history.h"
#include "shell/pending_ui_host.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "speech/speech_log.h"
#include "startup/start_trace.h"
#include "startup/start_up.h"
#include "youtube/youtube_cache.h"
#include "youtube/ytdlp.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace playback;

namespace {

PendingUiHost pendingHost;
PlayerStart start;

// Opens what was saved at the last exit when the command line gave nothing.
void restoreLastSession() {
    PlaylistState state = readPlaylistState();
    restoreSession(std::move(state.entries), state.current, state.position);
}

// Starts the audio output, the database and speech, and plays what the
// command line gave (or, without files, what played at the last exit).
// Runs before the window module is loaded, so the first track is heard
// while GTK and the window are still being built; its boxes and
// announcements wait for the window (see PendingUiHost).  False when the
// audio output cannot start; its box is waiting then too.
bool startPlayback() {
    if (!initAudio()) return false;
    traceStartPhase("audio-init");
    appDatabase().open();  // without it the player runs on, remembering less
    installSpeechPolicy();
    startSpeech();
    // Said once, before the first track: what is lost and what still works.
    if (const std::string why = databaseProblemText(appDatabase().problem()); !why.empty()) announce(why, true);
    Playlist& pl = playlist();
    if (pl.entries().empty()) {
        restoreLastSession();
    } else {
        int first = 0;
        if (appSettings().loadFolder && pl.entries().size() == 1) {
            std::vector<std::string> folder;
            first = loadFolderOf(pl.entries()[0], folder);
            pl.assign(std::move(folder));
        }
        playIndex(first, true);
    }
    traceStartPhase("open");
    traceFirstAudio(currentSession().heardStream());
    return true;
}

// Loading the toolkit keeps a core busy for a good while: on a small
// machine it would delay the very first period of the track.  It waits
// until the device carried the track, a quarter second at most, and not
// at all when nothing plays.
void awaitFirstAudio(al::Handle output) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(250);
    while (output && al::channelIsActive(output) == al::Active::Playing && al::channelFirstBufferDelay(output) < 0 &&
           steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
}

// The window module's entry, from the module beside this program; null
// (after saying why on standard error and in the log) when it cannot be
// loaded.
RunWindowFn loadWindowModule() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string() + "/" + kWindowModule;
    // Its symbols stay local: it finds ours (exported by this program) and
    // nothing loaded later needs its own.
    void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* entry = module ? dlsym(module, kWindowEntry) : nullptr;
    if (!entry) {
        const char* error = dlerror();  // cleared by reading it
        std::string why = error ? error : "no entry";
        std::fprintf(stderr, "voxtrellian-player: cannot load the window (%s): %s\n", path.c_str(), why.c_str());
        writeLog("INIT", "Cannot load the window " + path + ": " + why);
        return nullptr;
    }
    return reinterpret_cast<RunWindowFn>(entry);
}

}  // namespace

int main(int argc, char** argv) {
    traceStartPhase("main");
    startLogger();
    StartArguments args = parseStartArguments(argc, argv);
    std::vector<std::string> files = args.files;
    start.missing = args.missing;
    start.pendingHost = &pendingHost;
    if (!args.speechLogPath.empty()) setSpeechLogPath(args.speechLogPath);
    if (!args.settingsPath.empty()) useSettingsPath(args.settingsPath);
    if (const char* log = std::getenv("VOX_SPEECH_LOG"); log && *log) setSpeechLogPath(log);

    start.instance = std::make_unique<SingleInstance>(instanceDirectory());
    // Started by the launcher, which settled the hand-off and passed on the
    // lock and the socket (or found it must run alone); else settle it here.
    if (const char* kept = std::getenv("VOX_INSTANCE_FDS")) {
        if (std::string(kept) != "alone") start.instance->adopt(kept);
        unsetenv("VOX_INSTANCE_FDS");
    } else if (!settleInstance(*start.instance, files, true)) {
        stopLogger();
        return 0;
    }
    // With no session bus, libdbus (under SDL's device enumeration) and GIO
    // would fork `dbus-launch --autolaunch` and start a bus for this
    // process alone.  Say there is none; a bus at the usual place in the
    // runtime folder is still found.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        std::string userBus = std::string(runtime ? runtime : "") + "/bus";
        if (!runtime || !*runtime || ::stat(userBus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    // The window draws nothing with OpenGL; without this GTK loads the
    // GL driver (tens of MB) just to choose a visual.
    setenv("GDK_GL", "disable", 0);
    // Videos are drawn into an X11 child window: under Wayland the window
    // runs through XWayland when it can, and natively when it cannot.
    setenv("GDK_BACKEND", "x11,*", 0);

    // Settings, the playlist and the first track come before the window:
    // only the boxes and announcements wait for it.
    setUiHost(&pendingHost);
    // A box at start, once the window is up (the window's module installs
    // its own handler for the rest of the run).
    setSettingsNoticeHandler([](const std::string& english) {
        runOnGui([english] { showMessage(translate(english), MessageKind::Warning); });
    });
    loadSettings();
    appSettings().ytdlpPath = youtube::locateYtdlp();
    youtube::purgeTempYouTubeFiles();
    setLanguage(appSettings().language);
    loadEffectSettings();
    loadEffectParameters();
    // What a book, a feed or a station remembers is put in place as its
    // items start, the very first one included.
    ScopeApplier listeningScopes({
        .setSkipSilenceLevel = playback::setSkipSilenceLevel,
        .skipSilenceLevel = playback::skipSilenceLevel,
        .setVolumeOffsetDb = setVolumeOffsetDb,
        .volumeOffsetDb = volumeOffsetDb,
    });
    traceStartPhase("settings");
    setMetaHandler([](bool speak) {
        onStreamMetadataChanged(speak);
        refreshTitle();
    });
    // Quick starts of a multi-file open race for the lock; the files that
    // reached us already are put in the order of the starts.  Those still
    // queued on the socket are let in first: they may have started before
    // this one.
    start.instance->awaitConnected(std::chrono::milliseconds(100));
    files = start.instance->takeWaiting(files);
    Playlist& pl = playlist();
    for (auto& f : files) pl.append(expandPlaylistArgument(f));
    start.audioUp = startPlayback();
    if (start.audioUp) awaitFirstAudio(currentSession().heardStream());
    RunWindowFn runWindow = loadWindowModule();
    traceStartPhase("window-module");
    int code = runWindow ? runWindow(argc, argv, start) : 1;
    // The toolkit could not start (no display, no module): the track that
    // began playing stops before the process ends.
    if (!pendingHost.handedOver()) shutdownAudio();
    return code;
}
