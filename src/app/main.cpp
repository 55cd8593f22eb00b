// Entry point: single-instance hand-off, settings, the main window.
#include "app/commands.h"
#include "app/main_frame.h"
#include "audio/tempo_processor.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"
#include "platform/single_instance.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "speech/speech_log.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace playback;

namespace {

class WxUiHost : public UiHost {
public:
    void runOnGui(std::function<void()> fn) override {
        if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
    }
    bool messageBox(const std::string& text, const std::string& caption, MessageKind kind) override {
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
    void refreshTitle() override {
        if (MainFrame* f = mainFrame()) f->refreshTitle();
    }
    void refreshStatus() override {
        if (MainFrame* f = mainFrame()) f->refreshStatus();
    }
};

WxUiHost uiHostImpl;

void postCommand(int command, long param) {
    runOnGui([command, param] {
        if (MainFrame* f = mainFrame()) f->runCommand(command, param);
    });
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Opens what was saved at the last exit when the command line gave nothing.
void restoreLastSession() {
    PlaylistState state = readPlaylistState();
    Playlist& pl = playlist();
    if (state.current < 0 || size_t(state.current) >= state.entries.size()) return;
    pl.entries = state.entries;
    pl.current = state.current;
    if (!openLocation(pl.entries[size_t(pl.current)]) || engine().live) return;
    if (state.position > 0) {
        TempoProcessor* p = currentTempoProcessor();
        if (p && p->isActive()) p->setPosition(std::min(state.position, p->getLength()));
    }
}

}  // namespace

// What main() settles before the toolkit starts: a process that only hands
// its files to the running player never opens a display.
struct StartArgs {
    std::vector<std::string> files;
    std::vector<std::string> missing;  // named on the command line, not there
    std::unique_ptr<SingleInstance> instance;
};
StartArgs startArgs;
bool startFailed = false;

class VoxtrellianApp : public wxApp {
public:
    bool OnInit() override {
        setUiHost(&uiHostImpl);
        setSecretNoticeHandler([](const std::string& english) {
            runOnGui([english] { showMessage(translate(english), MessageKind::Warning); });
        });
        loadSettings();
        loadEffectSettings();
        setCommandPoster(postCommand);
        Playlist& pl = playlist();
        for (auto& f : startArgs.files) {
            auto entries = expandPlaylistArgument(f);
            pl.entries.insert(pl.entries.end(), entries.begin(), entries.end());
        }

        auto* frame = new MainFrame();
        if (!frame->initialise()) {
            frame->Destroy();
            wxMessageBox(wxString::FromUTF8(translate("Failed to create window.")), "Voxtrellian",
                         wxOK | wxICON_ERROR);
            startFailed = true;
            return false;
        }
        frame->Show();
        // Speech runs now; without this a mistyped name would just be skipped.
        for (const std::string& name : startArgs.missing) announce(translate("File not found: ") + name, false);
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
        if (pl.entries.empty()) restoreLastSession();
        startArgs.instance->listen([](const std::string& path) {
            runOnGui([path] {
                if (MainFrame* f = mainFrame()) f->receiveForwardedFile(path);
            });
        });
        return true;
    }

    int OnExit() override {
        setUiHost(nullptr);
        startArgs.instance.reset();
        return 0;
    }
};

wxIMPLEMENT_APP_NO_MAIN(VoxtrellianApp);

int main(int argc, char** argv) {
    startLogger();
    std::vector<std::string>& files = startArgs.files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--speech-log" && i + 1 < argc) {
            setSpeechLogPath(argv[++i]);
            continue;
        }
        if (arg == "--settings" && i + 1 < argc) {
            useSettingsPath(argv[++i]);
            continue;
        }
        if (exists(arg)) files.push_back(std::filesystem::absolute(arg).lexically_normal().string());
        else if (arg.rfind("--", 0) != 0 && arg.find("://") == std::string::npos) startArgs.missing.push_back(arg);
    }
    if (const char* log = std::getenv("VOX_SPEECH_LOG"); log && *log) setSpeechLogPath(log);

    bool allowMultiple = IniFile::load(settingsPath()).getInt("Playback", "AllowMultipleInstances", 0) != 0;
    startArgs.instance = std::make_unique<SingleInstance>(instanceDirectory());
    if (!startArgs.instance->acquire() && (!allowMultiple || !files.empty())) {
        // Someone listening means a player runs: hand over the files (with
        // none, just leave it alone).  Nobody listening means it is starting
        // or closing, and this process runs on its own.
        if (startArgs.instance->forward(files)) {
            stopLogger();
            return 0;
        }
    }
    // The window draws nothing with OpenGL; without this GTK loads the
    // GL driver (tens of MB) just to choose a visual.
    setenv("GDK_GL", "disable", 0);
    int code = wxEntry(argc, argv);
    return startFailed ? 1 : code;
}
