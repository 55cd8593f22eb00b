// Entry point: single-instance hand-off, settings, the main window.
#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/main_frame.h"
#include "app/popup_ids.h"
#include "app/start_trace.h"
#include "audio/tempo_processor.h"
#include "persistence/app_database.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"
#include "platform/single_instance.h"
#include "playback/effects.h"
#include "playback/engine.h"
#include "playback/folder_scan.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "radio/song_history.h"
#include "shell/start_up.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "speech/speech_log.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

using namespace playback;

namespace {

class WxUiHost : public UiHost {
public:
    // The first track opens before the toolkit runs; what it posts waits
    // here, in order, until toolkitStarted.
    void runOnGui(std::function<void()> fn) override {
        std::lock_guard lock(earlyLock_);
        if (!toolkitUp_) {
            early_.push_back(std::move(fn));
            return;
        }
        if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
    }
    bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) override {
        if (!toolkitUp_) {
            // Nothing can be shown yet: the box comes up once the window
            // does, and the caller goes on as if it had been answered.
            runOnGui([this, text, caption, kind] { messageBox(text, caption, kind); });
            return kind != MessageKind::Question;
        }
        long style = wxOK;
        switch (kind) {
            case MessageKind::Info: style |= wxICON_INFORMATION; break;
            case MessageKind::Warning: style |= wxICON_WARNING; break;
            case MessageKind::Error: style |= wxICON_ERROR; break;
            case MessageKind::Question: style = wxYES_NO | wxICON_QUESTION; break;
        }
        wxWindow* owner = wxGetActiveWindow();
        if (!owner) owner = mainFrame();
        int r = wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style, owner);
        return r == wxOK || r == wxYES;
    }
    int popupChoice(const std::vector<std::string>& labels) override {
        if (labels.empty()) return -1;
        // Over the window with the keyboard focus (the dialog that asked).
        wxWindow* focus = wxWindow::FindFocus();
        wxWindow* owner = focus ? wxGetTopLevelParent(focus) : wxGetActiveWindow();
        if (!owner) owner = mainFrame();
        if (!owner || !toolkitUp_) return 0;
        wxMenu menu;
        wxMenuItem* first = nullptr;
        const size_t shown = std::min<size_t>(labels.size(), kMaxPopupChoices);
        for (size_t i = 0; i < shown; ++i) {
            wxString text = wxString::FromUTF8(labels[i]);
            text.Replace("&", "&&");  // not a mnemonic
            wxMenuItem* item = menu.Append(popupChoiceItemId(int(i)), text);
            if (!first) first = item;
        }
        // Once the menu is on screen, highlight the first item so the
        // screen reader says it at once instead of only "menu".
        auto open = std::make_shared<bool>(true);
        menu.Bind(wxEVT_MENU_OPEN, [&menu, first, open](wxMenuEvent& e) {
            e.Skip();
            if (e.GetMenu() != &menu) return;
            wxTheApp->CallAfter([&menu, first, open] {
                if (*open) selectPopupItem(&menu, first);
            });
        });
        // Opened from the keyboard: beside the control with the focus,
        // else at the mouse when it is over the window.
        wxPoint at = wxDefaultPosition;
        if (focus)
            at = owner->ScreenToClient(focus->GetScreenPosition() + wxPoint(20, 20));
        else if (!owner->GetScreenRect().Contains(wxGetMousePosition()))
            at = owner->ScreenToClient(owner->GetScreenPosition() + wxPoint(20, 40));
        // A quit request ends the dialog under the menu; the menu must
        // then go too, or its loop would hold the quit until dismissed.
        wxTimer watch;
        auto* dialog = wxDynamicCast(owner, wxDialog);
        if (dialog && dialog->IsModal()) {
            watch.Bind(wxEVT_TIMER, [dialog, &menu](wxTimerEvent&) {
                if (!dialog->IsModal()) closePopupMenu(&menu);
            });
            watch.Start(50);
        }
        const int chosen = owner->GetPopupMenuSelectionFromUser(menu, at);
        watch.Stop();
        *open = false;
        return popupChoiceIndex(chosen);
    }
    void refreshTitle() override {
        if (MainFrame* f = mainFrame()) f->refreshTitle();
    }
    void refreshStatus() override {
        if (MainFrame* f = mainFrame()) f->refreshStatus();
    }

    // GUI thread, once wxApp exists.  What was posted before goes to the
    // event loop, in order, ahead of anything posted later; with `runNow`
    // it runs here instead (a start that fails never reaches the loop).
    void toolkitStarted(bool runNow) {
        std::vector<std::function<void()>> early;
        {
            std::lock_guard lock(earlyLock_);
            toolkitUp_ = true;
            if (!runNow) {
                for (auto& fn : early_) wxTheApp->CallAfter(std::move(fn));
                early_.clear();
                return;
            }
            early.swap(early_);
        }
        for (auto& fn : early) fn();
    }
    bool toolkitUp() const { return toolkitUp_; }

private:
    std::mutex earlyLock_;
    std::vector<std::function<void()>> early_;
    std::atomic<bool> toolkitUp_{false};
};

WxUiHost uiHostImpl;

void runCommand(int command, long param) {
    if (MainFrame* f = mainFrame()) f->runCommand(command, param);
}

// Opens what was saved at the last exit when the command line gave nothing.
void restoreLastSession() {
    PlaylistState state = readPlaylistState();
    restoreSession(std::move(state.entries), state.current, state.position);
}

// Starts the audio output, the database and speech, and plays what the
// command line gave (or, without files, what played at the last exit).
// Runs on the main thread before the toolkit starts, so the first track is
// heard while GTK and the window are still being built; its boxes and
// announcements wait for the window (see WxUiHost).  False when the audio
// output cannot start; its box is waiting then too.
bool startPlayback() {
    if (!initAudio()) return false;
    traceStartPhase("audio-init");
    appDatabase().open();  // without it the player runs on, remembering less
    startSpeech();
    Playlist& pl = playlist();
    if (pl.entries().empty()) {
        restoreLastSession();
    } else {
        int start = 0;
        if (appSettings().loadFolder && pl.entries().size() == 1) {
            std::vector<std::string> folder;
            start = loadFolderOf(pl.entries()[0], folder);
            pl.assign(std::move(folder));
        }
        playIndex(start, true);
    }
    traceStartPhase("open");
    traceFirstAudio(engine().output());
    return true;
}

}  // namespace

// What main() settles before the toolkit starts: a process that only hands
// its files to the running player never opens a display.
struct StartArgs {
    std::vector<std::string> files;
    std::vector<std::string> missing;  // named on the command line, not there
    std::unique_ptr<SingleInstance> instance;
    bool audioUp = false;
};
StartArgs startArgs;
bool startFailed = false;

class VoxtrellianApp : public wxApp {
public:
    bool OnInit() override {
        traceStartPhase("toolkit");
        auto* frame = new MainFrame();
        traceStartPhase("window");
        if (!startArgs.audioUp) {
            frame->Destroy();
            uiHostImpl.toolkitStarted(true);  // the reason comes first
            wxMessageBox(wxString::FromUTF8(translate("Failed to create window.")), "Voxtrellian",
                         wxOK | wxICON_ERROR);
            startFailed = true;
            return false;
        }
        frame->initialise();
        frame->Show();
        traceStartPhase("shown");
        uiHostImpl.toolkitStarted(false);
        // Speech runs now; without this a mistyped name would just be skipped.
        for (const std::string& name : startArgs.missing) announce(translate("File not found: ") + name, true);
        // Logging out or `kill` ends the player the way Alt+F4 does, so the
        // settings and the playlist are saved.
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            SetSignalHandler(sig, [](int) {
                wxTheApp->CallAfter([] {
                    if (MainFrame* f = mainFrame()) f->requestQuit();
                    wxWakeUpIdle();
                });
                wxWakeUpIdle();
            });
        // Files that quick later starts handed over while the window was
        // being built arrive now, in order, inside the join window.
        startArgs.instance->deliverTo([](const std::string& path) {
            runOnGui([path] {
                if (MainFrame* f = mainFrame()) f->receiveForwardedFile(path);
            });
        });
        return true;
    }

    // A player that is closing takes no more files: later starts wait for
    // the lock and become the player instead.  Filtered here because this
    // sees the close before any handler of the window does.
    int FilterEvent(wxEvent& e) override {
        if (e.GetEventType() == wxEVT_CLOSE_WINDOW && e.GetEventObject() == mainFrame() && startArgs.instance)
            startArgs.instance->stopListening();
        return Event_Skip;
    }

    int OnExit() override {
        setUiHost(nullptr);
        startArgs.instance.reset();
        return 0;
    }
};

wxIMPLEMENT_APP_NO_MAIN(VoxtrellianApp);

int main(int argc, char** argv) {
    traceStartPhase("main");
    startLogger();
    StartArguments args = parseStartArguments(argc, argv);
    startArgs.files = args.files;
    startArgs.missing = args.missing;
    if (!args.speechLogPath.empty()) setSpeechLogPath(args.speechLogPath);
    if (!args.settingsPath.empty()) useSettingsPath(args.settingsPath);
    if (const char* log = std::getenv("VOX_SPEECH_LOG"); log && *log) setSpeechLogPath(log);

    startArgs.instance = std::make_unique<SingleInstance>(instanceDirectory());
    // Started by the launcher, which settled the hand-off and passed on the
    // lock and the socket (or found it must run alone); else settle it here.
    if (const char* kept = std::getenv("VOX_INSTANCE_FDS")) {
        if (std::string(kept) != "alone") startArgs.instance->adopt(kept);
        unsetenv("VOX_INSTANCE_FDS");
    } else if (!settleInstance(*startArgs.instance, startArgs.files, true)) {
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

    // Settings, the playlist and the first track come before the toolkit:
    // only the boxes and announcements wait for the window.
    setUiHost(&uiHostImpl);
    // A box at start, once the window is up: the user learns of it before
    // anything else and Orca reads it whole, where an announcement would be
    // cut by the first track's.  Never once the window is gone: a box
    // raised by the save at exit would hold the exit until OK is pressed.
    setSettingsNoticeHandler([](const std::string& english) {
        runOnGui([english] {
            if (mainFrame()) showMessage(translate(english), MessageKind::Warning);
            else writeLog("NOTICE", english);
        });
    });
    loadSettings();
    loadEffectSettings();
    loadEffectParameters();
    traceStartPhase("settings");
    setCommandRunner(runCommand);
    setMetaHandler([] {
        onStreamMetadataChanged();
        if (MainFrame* frame = mainFrame()) frame->refreshTitle();
    });
    // Quick starts of a multi-file open race for the lock; the files that
    // reached us already are put in the order of the starts.  Those still
    // queued on the socket are let in first: they may have started before
    // this one.
    startArgs.instance->awaitConnected(std::chrono::milliseconds(100));
    startArgs.files = startArgs.instance->takeWaiting(startArgs.files);
    Playlist& pl = playlist();
    for (auto& f : startArgs.files) pl.append(expandPlaylistArgument(f));
    startArgs.audioUp = startPlayback();
    int code = wxEntry(argc, argv);
    // The toolkit could not start (no display): the track that began
    // playing stops before the process ends.
    if (!uiHostImpl.toolkitUp()) shutdownAudio();
    return startFailed ? 1 : code;
}
