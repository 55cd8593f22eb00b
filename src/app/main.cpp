// The window module's entry: the toolkit, the main window and the event
// loop, run by the player once its first track plays.
#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/gui_heartbeat.h"
#include "app/main_frame.h"
#include "app/popup_ids.h"
#include "persistence/app_log.h"
#include "persistence/settings_store.h"
#include "platform/legacy_text.h"
#include "platform/single_instance.h"
#include "playback/engine.h"
#include "shell/pending_ui_host.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "startup/start_trace.h"
#include "startup/start_up.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <utility>

using namespace playback;

namespace {

class WxUiHost : public UiHost {
public:
    void runOnGui(std::function<void()> fn) override {
        if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
    }
    void runOnGuiAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        if (!wxTheApp) return;
        wxTheApp->CallAfter([delay, fn = std::move(fn)]() mutable {
            auto* timer = new wxTimer;
            timer->Bind(wxEVT_TIMER, [timer, fn = std::move(fn)](wxTimerEvent&) mutable {
                // The timer cannot be deleted inside its own event.
                wxTheApp->CallAfter([timer] { delete timer; });
                if (fn) std::exchange(fn, nullptr)();
            });
            timer->StartOnce(int(std::max<long long>(1, delay.count())));
        });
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
    int popupChoice(const std::string& title, const std::vector<std::string>& labels) override {
        if (labels.empty()) return -1;
        // Over the window with the keyboard focus (the dialog that asked).
        wxWindow* focus = wxWindow::FindFocus();
        wxWindow* owner = focus ? wxGetTopLevelParent(focus) : wxGetActiveWindow();
        if (!owner) owner = mainFrame();
        if (!owner) return 0;
        wxMenu menu;
        setPopupMenuName(&menu, title);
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
        PopupHighlight highlight(&menu, first);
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
        auto* dialog = dynamic_cast<wxDialog*>(owner);
        if (dialog && dialog->IsModal()) {
            watch.Bind(wxEVT_TIMER, [dialog, &menu](wxTimerEvent&) {
                if (!dialog->IsModal()) closePopupMenu(&menu);
            });
            watch.Start(50);
        }
        const int chosen = owner->GetPopupMenuSelectionFromUser(menu, at);
        watch.Stop();
        return popupChoiceIndex(chosen);
    }
    void refreshTitle() override {
        if (MainFrame* f = mainFrame()) f->refreshTitle();
    }
    void refreshStatus() override {
        if (MainFrame* f = mainFrame()) f->refreshStatus();
    }
};

WxUiHost uiHostImpl;

void runCommand(int command, long param) {
    if (MainFrame* f = mainFrame()) f->runCommand(command, param);
}

#ifdef NDEBUG
// The toolkit checks its callers even in a release build, and by default
// answers a failed check with a box that offers to stop the program: no
// listener can act on that, and its "Stop" ends the player unsaved.  The
// check goes to the log instead and the program carries on.
void logToolkitAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg) {
    std::string text = std::string(file.utf8_str()) + ":" + std::to_string(line) + " " +
                       std::string(func.utf8_str()) + ": " + std::string(cond.utf8_str());
    if (!msg.empty()) text += " (" + std::string(msg.utf8_str()) + ")";
    writeLog("WX", text);
}
#endif

// Set by voxtrellianRunWindow for the life of the event loop.
PlayerStart* startArgs = nullptr;
bool startFailed = false;

}  // namespace

class VoxtrellianApp : public wxApp {
public:
    bool OnInit() override {
        traceStartPhase("toolkit");
        auto* frame = new MainFrame();
        traceStartPhase("window");
        if (!startArgs->audioUp) {
            frame->Destroy();
            startArgs->pendingHost->handOver(uiHostImpl, true);  // the reason comes first
            wxMessageBox(wxString::FromUTF8(translate("Failed to create window.")), "Voxtrellian",
                         wxOK | wxICON_ERROR);
            startFailed = true;
            return false;
        }
        frame->initialise();
        frame->Show();
        traceStartPhase("shown");
        startGuiHeartbeatIfAsked();
        startArgs->pendingHost->handOver(uiHostImpl, false);
        // Speech runs now; without this a mistyped name would just be skipped.
        for (const std::string& name : startArgs->missing)
            announce(translate("File not found: ") + repairedUtf8(name), true);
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
        startArgs->instance->deliverTo([](const std::string& path) {
            runOnGui([path] {
                if (MainFrame* f = mainFrame()) f->receiveForwardedFile(path);
            });
        });
        // Starting the player again brings back its window, from the tray too.
        startArgs->instance->onShowRequest([] {
            runOnGui([] {
                if (MainFrame* f = mainFrame()) f->restoreFromTray();
            });
        });
        return true;
    }

    // A player that is closing takes no more files: later starts wait for
    // the lock and become the player instead.  Filtered here because this
    // sees the close before any handler of the window does.
    int FilterEvent(wxEvent& e) override {
        if (e.GetEventType() == wxEVT_CLOSE_WINDOW && e.GetEventObject() == mainFrame() && startArgs->instance)
            startArgs->instance->stopListening();
        return Event_Skip;
    }

    int OnExit() override {
        setUiHost(nullptr);
        startArgs->instance.reset();
        return 0;
    }
};

wxIMPLEMENT_APP_NO_MAIN(VoxtrellianApp);

extern "C" int voxtrellianRunWindow(int argc, char** argv, PlayerStart& start) {
    startArgs = &start;
#ifdef NDEBUG
    wxSetAssertHandler(logToolkitAssertion);
#endif
    setCommandRunner(runCommand);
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
    int code = wxEntry(argc, argv);
    return startFailed ? 1 : code;
}
