#include "app/tray_icon.h"

#include "app/command_table.h"
#include "app/gtk_accessibility.h"
#include "app/main_frame.h"
#include "app/popup_ids.h"
#include "app/wx_translate.h"
#include "shell/commands.h"
#include "shell/translate.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/taskbar.h>


namespace {

// The menu's commands in order; 0 is a separator.  Their texts are the
// command table's.
constexpr int kTrayMenu[] = {CmdRestoreFromTray, 0, CmdPlayPause, CmdStop, CmdPrevious, CmdNext, 0, CmdTrayExit};

void runLater(int command) {
    wxTheApp->CallAfter([command] {
        if (MainFrame* f = mainFrame()) f->runCommand(command);
    });
}

class TrayIcon : public wxTaskBarIcon {
public:
    TrayIcon() {
        Bind(wxEVT_TASKBAR_LEFT_DCLICK, [](wxTaskBarIconEvent&) { runLater(CmdRestoreFromTray); });
        // The toolkit's "menu" gesture on the icon (a right click, or the
        // menu key where the tray has the focus).
        Bind(wxEVT_TASKBAR_CLICK, [this](wxTaskBarIconEvent&) { showMenu(); });
        Bind(wxEVT_MENU, [](wxCommandEvent& e) {
            if (int command = popupCommand(e.GetId())) runLater(command);
        });
    }

    void showMenu() {
        if (open_) return;
        wxMenu menu;
        // "Voxtrellian menu" rather than only "menu".
        setPopupMenuName(&menu, "Voxtrellian");
        wxMenuItem* first = nullptr;
        for (int command : kTrayMenu) {
            if (!command) {
                menu.AppendSeparator();
                continue;
            }
            const CommandRow* row = findCommandRow(command);
            wxMenuItem* item = menu.Append(popupItemId(command), tr(row->label));
            if (!first) first = item;
        }
        // Once it is on screen, highlight Restore: the screen reader then
        // says it at once instead of only "menu".
        PopupHighlight highlight(&menu, first);
        open_ = &menu;
        PopupMenu(&menu);
        open_ = nullptr;
    }

    bool close() {
        if (open_) closePopupMenu(open_);
        return open_ != nullptr;
    }

private:
    wxMenu* open_ = nullptr;
};

TrayIcon* theIcon = nullptr;

}  // namespace

void hideToTray(wxFrame* frame) {
    if (!theIcon) {
        theIcon = new TrayIcon();
        theIcon->SetIcon(wxArtProvider::GetBitmapBundle(wxART_EXECUTABLE_FILE, wxART_OTHER, wxSize(22, 22)),
                         "Voxtrellian");
    }
    frame->Hide();
}

void restoreFromTray(wxFrame* frame) {
    // Un-minimised first, whatever the toolkit believes: a window hidden
    // while minimised would otherwise be shown minimised again.
    frame->Iconize(false);
    frame->Show();
    frame->Raise();
}

void toggleTray(wxFrame* frame) {
    if (frame->IsShown())
        hideToTray(frame);
    else
        restoreFromTray(frame);
}

void showTrayMenu() {
    if (theIcon) theIcon->showMenu();
}

bool closeTrayMenu() { return theIcon && theIcon->close(); }

void removeTrayIcon() {
    if (!theIcon) return;
    theIcon->RemoveIcon();
    // Deleted from the main loop: this may run inside one of its handlers.
    theIcon->Destroy();
    theIcon = nullptr;
}

bool trayIconShown() { return theIcon != nullptr; }
