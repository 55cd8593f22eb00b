#include "app/main_frame.h"

#include "app/add_folder_dialog.h"
#include "app/bookmarks_dialog.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/jump_to_time_dialog.h"
#include "app/open_url_dialog.h"
#include "app/playlist_manager_dialog.h"
#include "app/podcasts_dialog.h"
#include "app/popup_ids.h"
#include "app/radio_dialog.h"
#include "app/save_preset_dialog.h"
#include "app/song_history_dialog.h"
#include "app/status_bar.h"
#include "app/text_dialog.h"
#include "app/wx_translate.h"
#include "audio/tempo_processor.h"
#include "persistence/app_database.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/bookmarks.h"
#include "playback/convolution_reverb.h"
#include "playback/effects.h"
#include "playback/folder_scan.h"
#include "playback/info_commands.h"
#include "playback/open_commands.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "playback/presets.h"
#include "playback/recording.h"
#include "playback/seeking.h"
#include "playback/status_text.h"
#include "playback/volume.h"
#include "playback/forwarding.h"
#include "platform/paths.h"
#include "podcasts/downloads.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/panel.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

using namespace playback;

namespace {

MainFrame* theFrame = nullptr;

// Every dialog running ShowModal, innermost last.  The file choosers are
// not in wxTopLevelWindows, so only this hook sees all of them.
class OpenModals : public wxModalDialogHook {
public:
    std::vector<wxDialog*> dialogs;

protected:
    int Enter(wxDialog* dialog) override {
        dialogs.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { std::erase(dialogs, dialog); }
};
OpenModals openModals;

}  // namespace

MainFrame* mainFrame() { return theFrame; }

MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, "Voxtrellian", wxDefaultPosition, wxSize(500, 150)),
      statusTimer_(this, TimerStatus),
      batchTimer_(this, TimerBatch),
      quitTimer_(this, TimerQuit) {
    theFrame = this;
    openModals.Register();
    status_ = new PlayerStatusBar(this);
    SetStatusBar(status_);
    buildMenus();
    // GTK hands keys only to a window that has the focus; this panel is
    // the one that holds it while the main window is active.
    keyTarget_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
    setAccessibleName(keyTarget_, translate("Player"));
    keyTarget_->SetFocus();
    Bind(wxEVT_CHAR_HOOK, &MainFrame::onCharHook, this);
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
        if (e.GetActive() && keyTarget_) keyTarget_->SetFocus();
        e.Skip();
    });
    Bind(wxEVT_MENU, &MainFrame::onMenu, this);
    Bind(wxEVT_MENU_OPEN, &MainFrame::onMenuOpen, this);
    Bind(wxEVT_TIMER, &MainFrame::onTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
}

void MainFrame::buildMenus() {
    auto* bar = new wxMenuBar();
    auto* file = new wxMenu();
    file->Append(CmdOpen, tr("&Open...\tCtrl+O"));
    file->Append(CmdAddFolder, tr("Add &Folder...\tCtrl+Shift+O"));
    file->Append(CmdOpenUrl, tr("Open &URL...\tCtrl+U"));
    file->Append(CmdPlaylistManager, tr("&Playlist...\tCtrl+P"));
    file->Append(CmdRadio, tr("&Radio...\tCtrl+R"));
    file->Append(CmdAddStreamToFavorites, tr("&Add Stream to Favorites...\tCtrl+D"));
    file->Append(CmdPodcasts, tr("&Podcasts...\tCtrl+Shift+P"));
    file->Append(CmdSongHistory, tr("Song &History...\tCtrl+Shift+H"));
    recentMenu_ = new wxMenu();
    file->AppendSubMenu(recentMenu_, tr("Recent &Files"));
    file->AppendSeparator();
    file->Append(CmdExit, tr("E&xit\tAlt+F4"));
    bar->Append(file, tr("&File"));

    auto* playback = new wxMenu();
    playback->Append(CmdPlay, tr("&Play\tX"));
    playback->Append(CmdPause, tr("Pa&use\tC"));
    playback->Append(CmdPlayPause, tr("Play/Pause\tSpace"));
    playback->Append(CmdStop, tr("&Stop\tV"));
    playback->Append(CmdPrevious, tr("P&revious\tZ"));
    playback->Append(CmdNext, tr("&Next\tB"));
    playback->AppendCheckItem(CmdShuffle, tr("S&huffle\tH"));
    playback->Append(CmdRepeat, tr("R&epeat\tE"));
    playback->AppendSeparator();
    playback->Append(CmdSeekBackward, tr("Seek &Backward\tLeft"));
    playback->Append(CmdSeekForward, tr("Seek &Forward\tRight"));
    playback->Append(CmdBeginning, tr("&Beginning\tHome"));
    playback->Append(CmdJumpToTime, tr("&Jump to Time...\tJ"));
    playback->AppendSeparator();
    // The keys are Ctrl+Up and Ctrl+Down (plain arrows belong to seeking).
    playback->Append(CmdVolumeUp, tr("Volume &Up\tCtrl+Up"));
    playback->Append(CmdVolumeDown, tr("Volume &Down\tCtrl+Down"));
    playback->AppendSeparator();
    playback->Append(CmdSpeakElapsed, tr("Speak &Elapsed\tCtrl+Shift+E"));
    playback->Append(CmdSpeakRemaining, tr("Speak &Remaining\tCtrl+Shift+R"));
    playback->Append(CmdSpeakTotal, tr("Speak &Total\tCtrl+Shift+T"));
    playback->AppendSeparator();
    playback->Append(CmdToggleRecording, tr("Toggle Re&cording\tR"));
    bar->Append(playback, tr("&Playback"));

    // The effect keys belong to the window's key table like every other
    // key here; the texts after the tab only show them.
    auto* effects = new wxMenu();
    effects->Append(CmdPreviousEffect, tr("Previous Effect\t["));
    effects->Append(CmdNextEffect, tr("Next Effect\t]"));
    effects->Append(CmdIncreaseEffect, tr("Increase Effect\tUp"));
    effects->Append(CmdDecreaseEffect, tr("Decrease Effect\tDown"));
    effects->Append(CmdResetEffect, tr("Reset Effect\tBackspace"));
    effects->Append(CmdEffectMinimum, tr("Effect to Minimum\tCtrl+Home"));
    effects->Append(CmdEffectMaximum, tr("Effect to Maximum\tCtrl+End"));
    effects->AppendSeparator();
    static const char* const kStreamToggles[] = {"Toggle Volume\tCtrl+1", "Toggle Pitch\tCtrl+2",
                                                 "Toggle Tempo\tCtrl+3", "Toggle Rate\tCtrl+4"};
    for (int i = 0; i < 4; ++i) effects->Append(CmdToggleStreamFirst + i, tr(kStreamToggles[i]));
    static const char* const kDspToggles[] = {"Toggle Reverb\tCtrl+5",       "Toggle Echo\tCtrl+6",
                                              "Toggle EQ\tCtrl+7",           "Toggle Compressor\tCtrl+8",
                                              "Toggle Stereo Width\tCtrl+9", "Toggle Center Cancel\tCtrl+0"};
    for (int i = 0; i < 6; ++i) effects->Append(CmdToggleDspFirst + i, tr(kDspToggles[i]));
    effects->Append(CmdToggleConvolution, tr("Toggle Convolution Reverb\tCtrl+-"));
    effects->Append(CmdChooseImpulseResponse, tr("Impulse Response &File..."));
    effects->Append(CmdToggleSpatial, tr("Toggle 3D Audio\tCtrl+="));
    effects->AppendSeparator();
    effects->Append(CmdPresetMenu, tr("Effect Presets...\tP"));
    bar->Append(effects, tr("E&ffects"));

    auto* help = new wxMenu();
    help->Append(CmdReadme, tr("&Readme"));
    help->Append(CmdLoadedPlugins, tr("&Loaded Plugins..."));
    bar->Append(help, tr("&Help"));
    SetMenuBar(bar);
    rebuildRecentMenu();
}

namespace {

struct KeyBinding {
    int modifiers;  // wxMOD_* exactly
    int key;        // wx key code
    int command;
};

// Every key of the main window.  The menus show the same keys, but GTK
// hands unmodified letters to the focused window before the menus and
// cannot bind plain arrows at all, so the window answers them itself; a
// key handled here never reaches the menus, so nothing runs twice.
const KeyBinding kKeyBindings[] = {
    {wxMOD_CONTROL, 'O', CmdOpen},
    {wxMOD_CONTROL, 'U', CmdOpenUrl},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'O', CmdAddFolder},
    {wxMOD_CONTROL, 'P', CmdPlaylistManager},
    {wxMOD_CONTROL, 'R', CmdRadio},
    {wxMOD_CONTROL, 'D', CmdAddStreamToFavorites},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'P', CmdPodcasts},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'H', CmdSongHistory},
    {wxMOD_NONE, ' ', CmdPlayPause},
    {wxMOD_NONE, 'V', CmdStop},
    {wxMOD_NONE, 'Z', CmdPrevious},
    {wxMOD_NONE, 'B', CmdNext},
    {wxMOD_NONE, WXK_LEFT, CmdSeekBackward},
    {wxMOD_NONE, WXK_RIGHT, CmdSeekForward},
    {wxMOD_CONTROL, WXK_UP, CmdVolumeUp},
    {wxMOD_CONTROL, WXK_DOWN, CmdVolumeDown},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'E', CmdSpeakElapsed},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'R', CmdSpeakRemaining},
    {wxMOD_CONTROL | wxMOD_SHIFT, 'T', CmdSpeakTotal},
    {wxMOD_NONE, 'X', CmdPlay},
    {wxMOD_NONE, 'C', CmdPause},
    {wxMOD_NONE, 'H', CmdShuffle},
    {wxMOD_NONE, WXK_HOME, CmdBeginning},
    {wxMOD_NONE, 'J', CmdJumpToTime},
    {wxMOD_NONE, 'U', CmdToggleMute},
    {wxMOD_NONE, 'E', CmdRepeat},
    {wxMOD_NONE, ',', CmdPreviousSeekUnit},
    {wxMOD_NONE, '.', CmdNextSeekUnit},
    {wxMOD_NONE, 'A', CmdDeviceMenu},
    {wxMOD_NONE, 'M', CmdAddBookmark},
    {wxMOD_CONTROL, 'M', CmdBookmarks},
    {wxMOD_NONE, '[', CmdPreviousEffect},
    {wxMOD_NONE, ']', CmdNextEffect},
    {wxMOD_NONE, WXK_UP, CmdIncreaseEffect},
    {wxMOD_NONE, WXK_DOWN, CmdDecreaseEffect},
    {wxMOD_NONE, WXK_BACK, CmdResetEffect},
    {wxMOD_CONTROL, WXK_HOME, CmdEffectMinimum},
    {wxMOD_CONTROL, WXK_END, CmdEffectMaximum},
    {wxMOD_NONE, 'P', CmdPresetMenu},
    {wxMOD_CONTROL, '=', CmdToggleSpatial},
    {wxMOD_CONTROL, '-', CmdToggleConvolution},
    {wxMOD_NONE, 'R', CmdToggleRecording},
};

// The digit a key stands for with or without Shift: GTK reports Shift+0
// on some keymaps as ")" rather than "0", so the US symbols count too.
int digitOfKey(int key, bool shift) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9) return key - WXK_NUMPAD0;
    if (shift) {
        static const char kShifted[] = ")!@#$%^&*(";
        for (int d = 0; d < 10; ++d)
            if (key == kShifted[d]) return d;
    }
    return -1;
}

}  // namespace

int MainFrame::commandForKey(int key, int modifiers) {
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    for (const KeyBinding& b : kKeyBindings)
        if (b.key == key && b.modifiers == modifiers) return b.command;
    // 1..9 speak title .. duration and 0 the file name; with Shift they
    // show the same in the Tag dialog (Shift+0 the file name).
    if (modifiers == wxMOD_NONE || modifiers == wxMOD_SHIFT) {
        int digit = digitOfKey(key, modifiers == wxMOD_SHIFT);
        if (digit >= 0) {
            if (modifiers == wxMOD_NONE) return CmdSpeakInfoFirst + digit;
            return digit == 0 ? CmdTagLast : CmdTagFirst + digit - 1;
        }
    }
    // Ctrl+1..Ctrl+4 toggle the stream effects, Ctrl+5..Ctrl+0 the first
    // six DSP effects.
    if (modifiers == wxMOD_CONTROL) {
        int digit = digitOfKey(key, false);
        if (digit >= 1 && digit <= 4) return CmdToggleStreamFirst + digit - 1;
        if (digit >= 5) return CmdToggleDspFirst + digit - 5;
        if (digit == 0) return CmdToggleDspLast;
    }
    return 0;
}

void MainFrame::onCharHook(wxKeyEvent& e) {
    int command = commandForKey(e.GetKeyCode(), e.GetModifiers());
    if (command == 0) {
        e.Skip();
        return;
    }
    runCommand(command);
}

void MainFrame::initialise() {
    GetMenuBar()->Check(CmdShuffle, appSettings().shuffle);
    statusTimer_.Start(250);
    startTime_ = std::chrono::steady_clock::now();
    // The first track may have opened before the window existed.
    refreshTitle();
    refreshStatus();
}

void MainFrame::refreshStatus() {
    const PlaybackEngine& e = engine();
    if (shutDown_ || e.opening() || e.loading()) return;  // keep the last text while a track opens
    status_->setTexts(statusTexts());
}

void MainFrame::refreshTitle() {
    if (shutDown_) return;
    std::string title = windowTitle();
    SetTitle(wxString::FromUTF8(title));
    // Orca reads a changed window name aloud.  With track-change
    // announcements on, the player already says the new track, so the
    // window's accessible name stays the program's name and the track is
    // heard once; the title itself changes as always.  Without them the
    // name follows the title, which is then how the track is heard.
    if (appSettings().speakTrackChange) {
        if (!nameKept_) setAccessibleName(this, "Voxtrellian");
        nameKept_ = true;
    } else if (nameKept_) {
        setAccessibleName(this, title);
    }
}

void MainFrame::onTimer(wxTimerEvent& e) {
    if (e.GetId() == TimerStatus) {
        refreshStatus();
    } else if (e.GetId() == TimerQuit) {
        requestQuit();
    } else if (e.GetId() == TimerBatch) {
        batchTimer_.Stop();
        if (takeOverPendingBatch()) bringToFront();
    }
}

void MainFrame::receiveForwardedFile(const std::string& path) {
    if (shutDown_) return;
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime_);
    int delay = acceptForwardedFile(path, since);
    // Restarting the timer makes a burst of files one batch.
    if (delay >= 0) batchTimer_.Start(std::max(delay, 1), wxTIMER_ONE_SHOT);
}

void MainFrame::bringToFront() {
    if (!appSettings().bringToFront) return;
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
    RequestUserAttention();
}

void MainFrame::onMenuOpen(wxMenuEvent& e) {
    if (popup_ && e.GetMenu() == popup_) {
        // Once the popup is on screen, put the highlight on the current
        // item: the screen reader then says it with its check state
        // instead of only "menu".
        CallAfter([this, menu = popup_] {
            if (popup_ == menu && popupFocus_) selectPopupItem(popup_, popupFocus_);
        });
        return;
    }
    rebuildRecentMenu();
}

void MainFrame::rebuildRecentMenu() {
    while (recentMenu_->GetMenuItemCount() > 0) recentMenu_->Destroy(recentMenu_->FindItemByPosition(0));
    std::vector<std::string> labels = recentMenuLabels();
    if (labels.empty()) {
        recentMenu_->Append(wxID_ANY, tr("(Empty)"))->Enable(false);
        return;
    }
    for (size_t i = 0; i < labels.size(); ++i) recentMenu_->Append(CmdRecentFirst + int(i), wxString::FromUTF8(labels[i]));
}

void MainFrame::onMenu(wxCommandEvent& e) { runCommand(popupCommand(e.GetId()), e.GetExtraLong()); }

void MainFrame::runCommand(int id, long param) {
    if (id >= CmdDeviceFirst && id <= CmdDeviceLast) {
        switchDevice(id - CmdDeviceFirst);
        return;
    }
    if (id >= CmdPresetLoadFirst && id <= CmdPresetSave) {
        runPresetCommand(id);
        return;
    }
    if (id >= CmdToggleStreamFirst && id <= CmdToggleStreamLast) {
        toggleStreamEffect(id - CmdToggleStreamFirst);
        return;
    }
    if (id >= CmdToggleDspFirst && id <= CmdToggleDspLast) {
        toggleDspEffect(id - CmdToggleDspFirst);
        return;
    }
    if (id >= CmdRecentFirst && id <= CmdRecentLast) {
        const auto& recent = appSettings().recentFiles;
        size_t i = size_t(id - CmdRecentFirst);
        if (i < recent.size()) {
            replacePlaylist({recent[i]});
            playIndex(0, true);
        }
        return;
    }
    switch (id) {
        case CmdOpen: openFilesDialog(); break;
        case CmdExit: Close(true); break;
        case CmdOpenUrl: openUrlDialog(); break;
        case CmdAddFolder: addFolderDialog(); break;
        case CmdPlaylistManager: showPlaylistManager(this); break;
        case CmdRadio: showRadioDialog(this); break;
        case CmdAddStreamToFavorites: addCurrentStreamToFavorites(this); break;
        case CmdPodcasts: showPodcastsDialog(this); break;
        case CmdSongHistory: showSongHistoryDialog(this); break;
        case CmdLoadedPlugins:
            wxMessageBox(wxString::FromUTF8(pluginReport()), tr("Loaded Plugins"), wxOK | wxICON_INFORMATION, this);
            break;
        case CmdReadme: openReadme(); break;
        case CmdPlayPause: playback::togglePlayPause(); break;
        case CmdStop: playback::stop(); break;
        case CmdPrevious: previousTrack(); break;
        case CmdNext: nextTrack(param == 0); break;
        case CmdPlay: playback::play(); break;
        case CmdPause: playback::pause(); break;
        case CmdShuffle:
            toggleShuffle();
            GetMenuBar()->Check(CmdShuffle, appSettings().shuffle);
            break;
        case CmdRepeat: cycleRepeat(); break;
        case CmdDeviceMenu: showDeviceMenu(); break;
        case CmdSeekBackward: seekStep(-1); break;
        case CmdSeekForward: seekStep(+1); break;
        case CmdBeginning: seekTo(0); break;
        case CmdJumpToTime: jumpToTimeDialog(); break;
        case CmdVolumeUp: volumeUp(); break;
        case CmdVolumeDown: volumeDown(); break;
        case CmdToggleMute: toggleMute(); break;
        case CmdPreviousSeekUnit: cycleSeekUnit(-1); break;
        case CmdNextSeekUnit: cycleSeekUnit(+1); break;
        case CmdSpeakSeekUnit: announceSeekUnit(); break;
        case CmdSpeakElapsed:
        case CmdSpeakRemaining:
        case CmdSpeakTotal:
        case CmdSpeakNowPlaying: speakInfo(id); break;
        case CmdPreviousEffect: cycleEffectParameter(-1); break;
        case CmdNextEffect: cycleEffectParameter(+1); break;
        case CmdIncreaseEffect: adjustEffectParameter(+1); break;
        case CmdDecreaseEffect: adjustEffectParameter(-1); break;
        case CmdResetEffect: resetEffectParameter(); break;
        case CmdEffectMinimum: setEffectParameterToMinimum(); break;
        case CmdEffectMaximum: setEffectParameterToMaximum(); break;
        case CmdToggleSpatial: toggleDspEffect(DspSpatialAudio); break;
        case CmdToggleConvolution: toggleDspEffect(DspConvolution); break;
        case CmdChooseImpulseResponse: impulseResponseDialog(); break;
        case CmdPresetMenu: showPresetMenu(); break;
        case CmdAddBookmark: addBookmarkHere(); break;
        case CmdBookmarks: showBookmarksDialog(this); break;
        case CmdToggleRecording: toggleRecording(); break;
        default:
            if (id >= CmdSpeakInfoFirst && id <= CmdSpeakInfoLast) {
                speakInfo(id);
            } else if (id >= CmdTagFirst && id <= CmdTagLast) {
                TagDialogValue shown = tagDialogValue(id);
                showTextDialog(this, shown.label, shown.value);
            }
            break;
    }
}

void MainFrame::jumpToTimeDialog() {
    std::optional<std::string> text = askJumpTime(this, formatTime(currentPosition()));
    if (text && !quitRequested_) jumpToTime(*text);
}

void MainFrame::openFilesDialog() {
    wxFileDialog dlg(this, tr("Open"), startFolder(), wxEmptyString, fileDialogWildcard(wxString::FromUTF8(openDialogWildcard())),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    // GTK's chooser is a "file chooser" window to AT-SPI, which Orca does
    // not name when it opens; as a dialog it is announced by its title.
    exposeAsDialog(&dlg);
    if (dlg.ShowModal() != wxID_OK) return;
    wxArrayString paths;
    dlg.GetPaths(paths);
    std::vector<std::string> chosen;
    for (auto& p : paths) chosen.push_back(p.ToStdString(wxConvUTF8));
    openChosenFiles(chosen);
}

void MainFrame::addFolderDialog() {
    std::string folder = askForFolder(this, startFolder().ToStdString(wxConvUTF8));
    if (!folder.empty() && !quitRequested_) addFolderChosen(folder);
}

void MainFrame::impulseResponseDialog() {
    // Start where the current impulse response is, else where Open starts.
    wxString folder = startFolder();
    const std::string& current = appSettings().convolutionIR;
    if (!current.empty()) {
        const wxString parent = wxFileName(wxString::FromUTF8(current)).GetPath();
        if (wxDirExists(parent)) folder = parent;
    }
    wxFileDialog dlg(this, tr("Select Impulse Response file"), folder, wxEmptyString,
                     fileDialogWildcard(tr("IR Files (*.wav;*.flac;*.ogg;*.mp3)") + "|*.wav;*.flac;*.ogg;*.mp3|" +
                                        tr("WAV Files (*.wav)") + "|*.wav|" + tr("FLAC Files (*.flac)") + "|*.flac|" +
                                        tr("All Files (*.*)") + "|*"),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    exposeAsDialog(&dlg);
    if (dlg.ShowModal() != wxID_OK || quitRequested_) return;
    chooseImpulseResponse(dlg.GetPath().ToStdString(wxConvUTF8));
}

void MainFrame::openUrlDialog() {
    std::string url = askForUrl(this);
    if (!url.empty()) openUrlEntry(url);
}

void MainFrame::showDeviceMenu() {
    std::vector<DeviceMenuItem> items = deviceMenuItems();
    if (items.empty()) {
        announce(translate("No audio devices found"), true);
        return;
    }
    bool wasHidden = !IsShown();
    if (wasHidden) Show();
    Raise();
    wxMenu menu;
    wxMenuItem* current = nullptr;
    for (auto& item : items) {
        if (item.number > CmdDeviceLast - CmdDeviceFirst) break;
        wxMenuItem* added = menu.AppendCheckItem(popupItemId(CmdDeviceFirst + item.number), wxString::FromUTF8(item.name));
        added->Check(item.checked);
        if (!current || (item.checked && !current->IsChecked())) current = added;
    }
    int chosen = showPopup(menu, current);
    if (quitRequested_) return;
    if (chosen >= CmdDeviceFirst && chosen <= CmdDeviceLast) switchDevice(chosen - CmdDeviceFirst);
    if (wasHidden) Hide();
}

namespace {

// A preset name as a menu item text: "&" would be taken as a mnemonic.
wxString menuText(const std::string& name) {
    wxString text = wxString::FromUTF8(name);
    text.Replace("&", "&&");
    return text;
}

}  // namespace

void MainFrame::showPresetMenu() {
    const std::vector<std::string> names = listPresets();
    const size_t shown = std::min<size_t>(names.size(), CmdPresetLoadLast - CmdPresetLoadFirst + 1);
    wxMenu menu;
    wxMenuItem* first = nullptr;
    if (shown == 0) {
        first = menu.Append(wxID_ANY, tr("(No presets saved)"));
        first->Enable(false);
    } else {
        for (size_t i = 0; i < shown; ++i) {
            wxMenuItem* item = menu.Append(popupItemId(CmdPresetLoadFirst + int(i)), menuText(names[i]));
            if (!first) first = item;
        }
        menu.AppendSeparator();
        auto* remove = new wxMenu();
        for (size_t i = 0; i < shown; ++i)
            remove->Append(popupItemId(CmdPresetDeleteFirst + int(i)), menuText(names[i]));
        menu.AppendSubMenu(remove, tr("&Delete preset"));
    }
    menu.AppendSeparator();
    wxMenuItem* save = menu.Append(popupItemId(CmdPresetSave), tr("&Save current as new preset..."));
    // At the mouse when it is over the window, else near the window's
    // top left corner (the menu was opened from the keyboard).
    const wxPoint mouse = wxGetMousePosition();
    const wxPoint at =
        ScreenToClient(GetScreenRect().Contains(mouse) ? mouse : GetScreenPosition() + wxPoint(20, 40));
    int chosen = showPopup(menu, first && first->IsEnabled() ? first : save, at);
    if (quitRequested_) return;
    if (chosen >= CmdPresetLoadFirst && chosen <= CmdPresetSave) runPresetCommand(chosen);
}

void MainFrame::runPresetCommand(int id) {
    if (id == CmdPresetSave) {
        std::string name = cleanPresetName(askPresetName(this));
        if (quitRequested_ || name.empty()) return;
        // A name is given, so a refusal means the settings file could not be written.
        announce(translate(savePreset(name) ? N_("Saved preset") : N_("Could not save preset")) + " " + name, true);
        return;
    }
    // The list is read again: the file may have changed since the menu was built.
    const std::vector<std::string> names = listPresets();
    const bool load = id <= CmdPresetLoadLast;
    const size_t i = size_t(id - (load ? CmdPresetLoadFirst : CmdPresetDeleteFirst));
    if (i >= names.size()) return;
    if (load && loadPreset(names[i])) {
        announce(translate("Loaded preset") + " " + names[i], true);
        refreshStatus();
    } else if (!load && deletePreset(names[i])) {
        announce(translate("Deleted preset") + " " + names[i], true);
    }
}

int MainFrame::showPopup(wxMenu& menu, wxMenuItem* current, const wxPoint& at) {
    popup_ = &menu;
    popupFocus_ = current;
    int chosen = GetPopupMenuSelectionFromUser(menu, at);
    popup_ = nullptr;
    popupFocus_ = nullptr;
    return popupCommand(chosen);
}

void MainFrame::openReadme() {
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    wxString path = exe.GetPath() + "/docs/readme.txt";
    if (!wxFileName::FileExists(path) || !wxLaunchDefaultApplication(path))
        wxMessageBox(tr("Could not open readme.txt. Make sure the docs folder is present alongside the voxtrellian program."),
                     tr("Readme"), wxOK | wxICON_WARNING, this);
}

// A signal can arrive while a dialog or popup runs its own loop on the
// stack; destroying the window under it would free that dialog inside its
// own ShowModal.  So end every such loop first and close once control is
// back in the main loop.
void MainFrame::requestQuit() {
    quitRequested_ = true;
    bool waiting = false;
    if (popup_) {
        closePopupMenu(popup_);
        waiting = true;
    }
    // The innermost dialog first, one per pass: ending an outer dialog
    // while one opened over it still runs would stop the inner loop instead
    // and leave the outer one running.
    if (!openModals.dialogs.empty()) {
        wxDialog* dialog = openModals.dialogs.back();
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        else
            cancelNativeDialog(dialog);  // message boxes
        waiting = true;
    }
    if (waiting || wxEventLoopBase::GetActive() != wxTheApp->GetMainLoop()) {
        // Look again shortly: a call posted right away would run in the
        // same pass of the ending loop and keep it from ever returning.
        quitTimer_.StartOnce(20);
        return;
    }
    Close(true);
}

void MainFrame::onClose(wxCloseEvent&) {
    shutdown();
    theFrame = nullptr;  // late posts and signals find no window
    openModals.Unregister();
    Destroy();
}

// Every way out (Alt+F4, the close button, File > Exit) comes through here.
void MainFrame::shutdown() {
    if (shutDown_) return;
    // Before the stream goes: the file is finished and playable.
    stopRecording();
    // Unfinished episodes are dropped (no partial file is left behind)
    // while the log and speech are still there for the transfers' ends.
    downloadManager().cancelAllDownloads();
    statusTimer_.Stop();
    batchTimer_.Stop();
    Playlist& pl = playlist();
    if (engine().output() && pl.validIndex(pl.current())) rememberPosition(pl.entries()[size_t(pl.current())]);
    savePlaylistState(pl.entries(), pl.current(), currentPosition());
    saveSettings();
    appDatabase().close();
    stopLogger();
    shutdownAudio();
    shutdownSpeech();
    shutDown_ = true;
}
