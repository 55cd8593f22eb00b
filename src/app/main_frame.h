// The main window: the menus and keys of the command table, the status
// bar, timers and the dispatch of every command by its number.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <string>

class DesktopIntegration;
class PlayerStatusBar;
namespace youtube {
class YouTubeActions;
class YouTubeServices;
}
class wxMenu;
class wxMenuItem;

class MainFrame : public wxFrame {
public:
    MainFrame();
    ~MainFrame() override;
    // Starts the timers and shows the state of the track that plays (audio,
    // speech and the first track start before the window; see main.cpp).
    void initialise();
    // Runs a command exactly as a menu item or key would.
    void runCommand(int id, long param = 0);
    // A file forwarded by another instance (GUI thread).
    void receiveForwardedFile(const std::string& path);
    void refreshStatus();
    void refreshTitle();
    // Ends any open dialog or popup, then closes the window (saving), for
    // a signal that may arrive while one of them runs.
    void requestQuit();
    // What the YouTube dialog asks of the player for a result (play,
    // download, cancel); null once the window has shut down.
    youtube::YouTubeActions* youtubeActions();
    // A key pressed in a modeless window of the player: runs the command
    // the window's key table gives it, as if pressed here.  False when the
    // key is none of them.
    bool runPlayerKey(const wxKeyEvent& e);
    // Shows the window hidden in the tray (or minimised) and brings it to
    // the front: the tray's Restore, a second start, the desktop's Raise.
    void restoreFromTray();
    // "RegisterFileTypes" changed (SettingApply::FileTypes): registers or
    // unregisters the file types as it now says.
    void applyFileTypesSetting();

private:
    void buildMenus();
    void runCommandOnly(int id, long param);
    // The command of the key table a key press runs (0 when none).
    static int commandForKey(const wxKeyEvent& e);
    // The check items show the state they switch (shuffle, the effects).
    void refreshMenuChecks();
    void onCharHook(wxKeyEvent& e);
    // In learn mode: says what the key does (Escape ends the mode).
    void learnKey(const wxKeyEvent& e);
    void onMenu(wxCommandEvent& e);
    void onMenuOpen(wxMenuEvent& e);
    void onTimer(wxTimerEvent& e);
    void onClose(wxCloseEvent& e);
    void shutdown();
    void jumpToTimeDialog();
    void openFilesDialog();
    void addFolderDialog();
    void impulseResponseDialog();
    void openUrlDialog();
    void showDeviceMenu();
    // The presets popup (P): load, delete, save as new.
    void showPresetMenu();
    // Commands 7000..7200: load or delete preset i of the list, or save.
    void runPresetCommand(int id);
    // Pops up a menu built with popup item ids with `current` highlighted,
    // at `at` (client coordinates; default: the mouse position); the chosen
    // command, or 0.
    int showPopup(wxMenu& menu, wxMenuItem* current, const wxPoint& at = wxDefaultPosition);
    void openReadme();
    void rebuildRecentMenu();
    void bringToFront();

    PlayerStatusBar* status_ = nullptr;
    wxWindow* keyTarget_ = nullptr;
    wxMenu* recentMenu_ = nullptr;
    wxTimer statusTimer_;
    wxTimer batchTimer_;
    wxTimer quitTimer_;   // a signal's quit waits for open dialogs to end
    bool shutDown_ = false;
    bool quitRequested_ = false;
    bool nameKept_ = false;  // the accessible name no longer follows the title
    bool learnMode_ = false;  // keys say their command instead of running it
    wxMenu* popup_ = nullptr;  // the popup on screen, if any
    wxMenuItem* popupFocus_ = nullptr;
    // File types and updates.
    std::unique_ptr<DesktopIntegration> desktop_;
    std::unique_ptr<youtube::YouTubeServices> youtube_;
};

MainFrame* mainFrame();
