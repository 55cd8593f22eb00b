#include "app/main_frame.h"

#include "app/add_folder_dialog.h"
#include "app/bookmarks_dialog.h"
#include "app/chapters_dialog.h"
#include "app/command_table.h"
#include "app/commands.h"
#include "app/desktop_integration.h"
#include "app/dialog_layout.h"
#include "app/global_hotkeys.h"
#include "app/gtk_accessibility.h"
#include "app/hotkey_dialog.h"
#include "app/jump_to_time_dialog.h"
#include "app/keyboard_commands_dialog.h"
#include "app/learn_mode.h"
#include "app/open_url_dialog.h"
#include "app/playlist_manager_dialog.h"
#include "app/list_context_menu.h"
#include "app/new_episodes_dialog.h"
#include "app/podcasts_dialog.h"
#include "app/popup_ids.h"
#include "app/radio_dialog.h"
#include "app/save_preset_dialog.h"
#include "app/scheduler_dialog.h"
#include "app/song_history_dialog.h"
#include "app/sleep_timer_dialog.h"
#include "app/announcement_history_dialog.h"
#include "playback/speech_settings.h"
#include "app/status_bar.h"
#include "app/text_dialog.h"
#include "app/tray_icon.h"
#include "app/video_window.h"
#include "app/wx_translate.h"
#include "app/youtube_dialog.h"
#include "audio/tempo_processor.h"
#include "persistence/app_database.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/hotkey_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/bookmarks.h"
#include "playback/chapters.h"
#include "playback/convolution_reverb.h"
#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/folder_scan.h"
#include "playback/info_commands.h"
#include "playback/listening_scope.h"
#include "playback/loudness.h"
#include "playback/media_controls.h"
#include "playback/open_commands.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "playback/playlist_durations.h"
#include "playback/presets.h"
#include "playback/recording.h"
#include "playback/seeking.h"
#include "playback/skip_silence.h"
#include "playback/sleep_timer.h"
#include "playback/where_am_i.h"
#include "playback/status_text.h"
#include "playback/video_session.h"
#include "youtube/ytdlp.h"
#include "playback/volume.h"
#include "playback/forwarding.h"
#include "platform/legacy_text.h"
#include "platform/paths.h"
#include "podcasts/downloads.h"
#include "podcasts/inbox.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "youtube/youtube_actions.h"
#include "youtube/youtube_cache.h"
#include "youtube/youtube_commands.h"
#include "youtube/youtube_search.h"

#include <wx/panel.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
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

// The clock the sleep timer and Where am I's double press count on.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    createVideoSurface(this, keyTarget_);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::onCharHook, this);
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
        if (e.GetActive() && keyTarget_) keyTarget_->SetFocus();
        e.Skip();
    });
    Bind(wxEVT_MENU, &MainFrame::onMenu, this);
    Bind(wxEVT_MENU_OPEN, &MainFrame::onMenuOpen, this);
    Bind(wxEVT_TIMER, &MainFrame::onTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
        e.Skip();
        if (e.IsIconized() && appSettings().minimizeToTray && !shutDown_) hideToTray(this);
    });
    // Results play through the engine, and through the video player when
    // their audio cannot be fetched (or always, with the video mode on); the
    // video player's own page loads use the yt-dlp the player found.
    youtube_ = std::make_unique<youtube::YouTubeServices>();
    playback::setYtdlpPathSource([] { return youtube::ytdlpPath(); });
}

MainFrame::~MainFrame() = default;

youtube::YouTubeActions* MainFrame::youtubeActions() { return youtube_ ? &youtube_->actions() : nullptr; }

void MainFrame::buildMenus() {
    auto* bar = new wxMenuBar();
    for (const MenuTitle& title : menuTitles()) {
        auto* menu = new wxMenu();
        for (const CommandRow& row : commandTable()) {
            if (row.menu != title.menu) continue;
            if (row.separatorBefore && menu->GetMenuItemCount() > 0) menu->AppendSeparator();
            // The key after the tab is shown (and read by the screen
            // reader), but the window answers every key itself: GTK hands
            // plain letters to the focused window before the menus and
            // cannot bind plain arrows, and a key answered in onCharHook
            // never reaches the menus, so nothing runs twice.
            wxString label = tr(row.label);
            if (*row.key) label += wxString("\t") + row.key;
            switch (row.kind) {
                case MenuItemKind::Normal: menu->Append(row.command, label); break;
                case MenuItemKind::Check: menu->AppendCheckItem(row.command, label); break;
                case MenuItemKind::RecentFiles:
                    recentMenu_ = new wxMenu();
                    menu->AppendSubMenu(recentMenu_, label);
                    break;
            }
        }
        bar->Append(menu, tr(title.title));
    }
    SetMenuBar(bar);
    rebuildRecentMenu();
}

namespace {

// What a key press is, for the key table: its modifiers, the letter it
// produces (upper case) or the toolkit's key code, and where it sits.
struct KeyPress {
    unsigned modifiers = ModNone;
    int keyCode = 0;   // wx key code
    int scanCode = -1; // PC scan code of the key's position; -1 when unknown
};

// The PC scan code of a key's position.  GTK gives the X server's keycode,
// which is the scan code plus 8 (evdev and the older kbd driver agree for
// the digit row and the punctuation keys); Windows puts the scan code in
// bits 16..23.
int scanCodeOf(const wxKeyEvent& e) {
#if defined(__WXGTK__)
    const int keycode = int(e.GetRawKeyFlags());
    return keycode > 8 ? keycode - 8 : -1;
#elif defined(__WXMSW__)
    return int((e.GetRawKeyFlags() >> 16) & 0xFF);
#else
    (void)e;
    return -1;
#endif
}

int wxKeyOf(NamedKey key) {
    switch (key) {
        case NamedKey::Space: return WXK_SPACE;
        case NamedKey::Left: return WXK_LEFT;
        case NamedKey::Right: return WXK_RIGHT;
        case NamedKey::Up: return WXK_UP;
        case NamedKey::Down: return WXK_DOWN;
        case NamedKey::Home: return WXK_HOME;
        case NamedKey::End: return WXK_END;
        case NamedKey::PageUp: return WXK_PAGEUP;
        case NamedKey::PageDown: return WXK_PAGEDOWN;
        case NamedKey::Backspace: return WXK_BACK;
        case NamedKey::Delete: return WXK_DELETE;
        case NamedKey::Insert: return WXK_INSERT;
        case NamedKey::Enter: return WXK_RETURN;
        case NamedKey::Escape: return WXK_ESCAPE;
        case NamedKey::Tab: return WXK_TAB;
        default: return WXK_F1 + (int(key) - int(NamedKey::F1));
    }
}

bool matches(const KeyChord& chord, const KeyPress& press) {
    if (chord.modifiers != press.modifiers) return false;
    const bool letter = press.keyCode >= 'A' && press.keyCode <= 'Z';
    switch (chord.kind) {
        case KeyKind::Letter: return letter && press.keyCode == chord.code;
        case KeyKind::Position: {
            // A key that writes a letter on this layout is that letter.
            if (letter) return false;
            // The keypad's digits stand for the digit row's.
            if (press.keyCode >= WXK_NUMPAD0 && press.keyCode <= WXK_NUMPAD9) {
                const int digit = press.keyCode - WXK_NUMPAD0;
                return chord.code == (digit == 0 ? 0x0B : digit + 1);
            }
            if (press.scanCode >= 0) return press.scanCode == chord.code;
            return press.keyCode == positionKeySymbol(chord.code);
        }
        case KeyKind::Named: return press.keyCode == wxKeyOf(NamedKey(chord.code));
        case KeyKind::None: return false;
    }
    return false;
}

struct BoundKey {
    KeyChord chord;
    int command;
};

// The key table's keys, parsed once.
const std::vector<BoundKey>& boundKeys() {
    static const std::vector<BoundKey> keys = [] {
        std::vector<BoundKey> out;
        for (const CommandRow& row : commandTable()) {
            KeyChord chord = parseKeyChord(row.key);
            if (chord.kind != KeyKind::None) out.push_back({chord, row.command});
        }
        return out;
    }();
    return keys;
}

}  // namespace

int MainFrame::commandForKey(const wxKeyEvent& e) {
    KeyPress press;
    const int mods = e.GetModifiers();
    if (mods & ~(wxMOD_CONTROL | wxMOD_SHIFT | wxMOD_ALT)) return 0;
    if (mods & wxMOD_CONTROL) press.modifiers |= ModCtrl;
    if (mods & wxMOD_SHIFT) press.modifiers |= ModShift;
    if (mods & wxMOD_ALT) press.modifiers |= ModAlt;
    press.keyCode = e.GetKeyCode();
    if (press.keyCode >= 'a' && press.keyCode <= 'z') press.keyCode -= 'a' - 'A';
    press.scanCode = scanCodeOf(e);
    for (const BoundKey& b : boundKeys())
        if (matches(b.chord, press)) return b.command;
    return 0;
}

bool MainFrame::runPlayerKey(const wxKeyEvent& e) {
    const int command = commandForKey(e);
    if (command == 0 || shutDown_) return false;
    runCommand(command);
    return true;
}

void MainFrame::onCharHook(wxKeyEvent& e) {
    // While the menu bar has the keyboard (a menu open, or F10's highlight
    // on a title) the keys are the menu's: the window answers none of them.
    if (menuBarActive(GetMenuBar())) {
        e.Skip();
        return;
    }
    if (learnMode_) {
        learnKey(e);
        return;
    }
    // F10 opens the File menu with its first item chosen, as Alt+F does
    // (GTK's own F10 only highlights the title).
    if (e.GetKeyCode() == WXK_F10 && e.GetModifiers() == wxMOD_NONE) {
        openMenuBarMenu(GetMenuBar(), 0);
        return;
    }
    // Escape leaves a full-screen video (and does nothing else here).
    if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE && videoFullscreen()) {
        toggleVideoFullscreen();
        return;
    }
    int command = commandForKey(e);
    if (command == 0) {
        e.Skip();
        return;
    }
    runCommand(command);
}

void MainFrame::learnKey(const wxKeyEvent& e) {
    const int code = e.GetKeyCode();
    if (code == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE) {
        learnMode_ = false;
        announce(translate("Learn mode off"), true);
        return;
    }
    // A modifier on its own is half of a key still to come.
    if (code == WXK_SHIFT || code == WXK_CONTROL || code == WXK_ALT || code == WXK_RAW_CONTROL ||
        code == WXK_WINDOWS_LEFT || code == WXK_WINDOWS_RIGHT || code == WXK_MENU)
        return;
    const CommandRow* row = findCommandRow(commandForKey(e));
    announce(row ? learnModeText(*row) : translate("No command"), true);
}

namespace {

// Whether the state a check item switches is on.
bool commandStateOn(int command) {
    if (command == CmdShuffle) return appSettings().shuffle;
    if (command >= CmdToggleStreamFirst && command <= CmdToggleStreamLast)
        return isStreamEffectEnabled(command - CmdToggleStreamFirst);
    if (command >= CmdToggleDspFirst && command <= CmdToggleDspLast)
        return isDspEffectEnabled(command - CmdToggleDspFirst);
    if (command == CmdToggleConvolution) return isDspEffectEnabled(DspConvolution);
    if (command == CmdToggleSpatial) return isDspEffectEnabled(DspSpatialAudio);
    return false;
}

}  // namespace

void MainFrame::refreshMenuChecks() {
    wxMenuBar* bar = GetMenuBar();
    if (!bar) return;
    for (const CommandRow& row : commandTable())
        if (row.kind == MenuItemKind::Check && row.menu != MenuId::None) bar->Check(row.command, commandStateOn(row.command));
}

void MainFrame::initialise() {
    refreshMenuChecks();
    loadHotkeys();
    registerHotkeys();
    statusTimer_.Start(250);
    startForwardingWindow(ForwardingClock::now());
    youtube_->startUpdate();
    startMediaControls({[](int command, long param) {
                            if (MainFrame* f = mainFrame()) f->runCommand(command, param);
                        },
                        [this] { restoreFromTray(); }, [this] { requestQuit(); }});
    startSchedulerTimer();
    installEpisodeStateObserver();
    desktop_ = std::make_unique<DesktopIntegration>(this);
    desktop_->start();
    // The first track may have opened before the window existed.
    refreshTitle();
    refreshStatus();
}

void MainFrame::refreshStatus() {
    const PlaybackEngine& e = engine();
    if (shutDown_ || e.opening() || e.loading()) return;  // keep the last text while a track opens
    status_->setTexts(statusTexts());
    refreshMediaControls();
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
    refreshMediaControls();
}

void MainFrame::onTimer(wxTimerEvent& e) {
    if (e.GetId() == TimerStatus) {
        playback::noticeStall();
        playback::sleepTimer().tick(steadySeconds());
        playback::followPlaylistDurations();
        tickPodcastRefresh(steadySeconds());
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
    int delay = acceptForwardedFile(path, ForwardingClock::now());
    // Restarting the timer makes a burst of files one batch.
    if (delay >= 0) batchTimer_.Start(std::max(delay, 1), wxTIMER_ONE_SHOT);
}

void MainFrame::bringToFront() {
    if (!appSettings().bringToFront) return;
    restoreFromTray();
    RequestUserAttention();
}

void MainFrame::restoreFromTray() {
    if (!shutDown_) ::restoreFromTray(this);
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
    // Presets and the 3D engine change effects outside these commands.
    refreshMenuChecks();
    rebuildRecentMenu();
}

void MainFrame::rebuildRecentMenu() {
    while (recentMenu_->GetMenuItemCount() > 0) recentMenu_->Destroy(recentMenu_->FindItemByPosition(0));
    std::vector<std::string> labels = recentMenuLabels();
    if (labels.empty()) {
        recentMenu_->Append(wxID_ANY, tr("(Empty)"))->Enable(false);
        return;
    }
    // A name that is not UTF-8 would give an empty label (and a toolkit
    // assertion): it is shown with U+FFFD instead.
    for (size_t i = 0; i < labels.size(); ++i)
        recentMenu_->Append(CmdRecentFirst + int(i), wxString::FromUTF8(repairedUtf8(labels[i])));
}

void MainFrame::onMenu(wxCommandEvent& e) { runCommand(popupCommand(e.GetId()), e.GetExtraLong()); }

void MainFrame::runCommand(int id, long param) {
    runCommandOnly(id, param);
    if (const CommandRow* row = findCommandRow(id); row && row->kind == MenuItemKind::Check && !shutDown_) refreshMenuChecks();
}

void MainFrame::runCommandOnly(int id, long param) {
    // A transport key while the sleep timer warns or fades only says "I am
    // still listening".
    if (isTransportCommand(id) && sleepTimer().takeTransportKey(steadySeconds())) return;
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
        case CmdRefreshAllPodcasts: refreshAllPodcasts(RefreshTrigger::Command); break;
        case CmdNewEpisodes: showNewEpisodesDialog(this); break;
        case CmdYouTube: showYouTubeDialog(this, youtubeActions()); break;
        case CmdSongHistory: showSongHistoryDialog(this); break;
        case CmdSchedule: showSchedulerDialog(this); break;
        case CmdRepeatLastAnnouncement: repeatKeyPressed(this, std::chrono::steady_clock::now()); break;
        case CmdAnnouncementHistory: showAnnouncementHistoryDialog(this); break;
        case CmdCycleVerbosity: cycleVerbosity(); break;
        case CmdLoadedPlugins:
            wxMessageBox(wxString::FromUTF8(pluginReport()), tr("Loaded Plugins"), wxOK | wxICON_INFORMATION, this);
            break;
        case CmdReadme: openReadme(); break;
        case CmdCheckForUpdates:
            if (desktop_) desktop_->checkForUpdates();
            break;
        case CmdTestYouTube:
            if (youtube_) youtube_->testPlayback();
            break;
        case CmdClearYouTubeCache:
            if (youtube_) youtube_->clearCache();
            break;
        case CmdPlayPause: playback::togglePlayPause(); break;
        case CmdStop: playback::stop(); break;
        case CmdPrevious: previousTrack(); break;
        case CmdNext: nextTrack(param == 0); break;
        case CmdPlay: playback::play(); break;
        case CmdPause: playback::pause(); break;
        case CmdShuffle: toggleShuffle(); break;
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
        case CmdHideToTray: hideToTray(this); break;
        case CmdRestoreFromTray: restoreFromTray(); break;
        case CmdToggleWindow: toggleTray(this); break;
        case CmdTrayExit: Close(true); break;
        case CmdGlobalHotkeys: showGlobalHotkeysDialog(this); break;
        case CmdFullscreen: toggleVideoFullscreen(); break;
        case CmdCycleSubtitles: cycleSubtitles(); break;
        case CmdLoadSubtitleFile: chooseSubtitleFile(this); break;
        case CmdSubtitlesOff: subtitlesOff(); break;
        case CmdCycleAudioTrack: cycleAudioTrack(); break;
        case CmdCycleAspectRatio: cycleAspectRatio(); break;
        case CmdScreenshot: takeScreenshot(); break;
        case CmdWhereAmI: whereAmI(steadySeconds(), std::time(nullptr)); break;
        case CmdSleepTimer: sleepTimer().cycle(steadySeconds()); break;
        case CmdSleepTimerLeft: announce(sleepTimer().leftText(steadySeconds()), true); break;
        case CmdSayListeningScope:
            if (ScopeApplier* scopes = scopeApplier()) scopes->sayScope();
            break;
        case CmdResetListeningScope:
            if (ScopeApplier* scopes = scopeApplier()) scopes->resetScope();
            break;
        case CmdScopeVolumeUp:
        case CmdScopeVolumeDown:
            if (ScopeApplier* scopes = scopeApplier()) scopes->stepVolumeOffset(id == CmdScopeVolumeUp ? 1.0 : -1.0);
            break;
        case CmdSleepTimerDialog:
            if (auto chosen = askSleepTimer(this, steadySeconds()); chosen && !quitRequested_)
                sleepTimer().choose(chosen->mode, chosen->count, steadySeconds());
            break;
        case CmdSpeakChapter: announce(currentChapterText(), true); break;
        case CmdChapters: showChaptersDialog(this); break;
        case CmdCycleLoudness: cycleLoudnessMode(); break;
        case CmdSkipSilence: cycleSkipSilence(); break;
        case CmdSkipSilenceSaved: speakSkipSilenceSaved(); break;
        case CmdLearnMode:
            learnMode_ = true;
            announce(translate("Learn mode on"), true);
            break;
        case CmdKeyboardCommands:
            if (int chosen = showKeyboardCommandsDialog(this); chosen && !quitRequested_) runCommand(chosen);
            break;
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
    setPopupMenuName(&menu, translate("Audio device"));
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
    setPopupMenuName(&menu, translate("Presets"));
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
    if (closeTrayMenu()) waiting = true;
    if (closeListContextMenu()) waiting = true;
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

void MainFrame::applyFileTypesSetting() {
    if (desktop_) desktop_->applyFileTypesSetting();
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
    stopMediaControls();
    // Before the stream goes: the file is finished and playable.
    stopRecording();
    removeTrayIcon();
    unregisterHotkeys();
    // Unfinished episodes are dropped (no partial file is left behind)
    // while the log and speech are still there for the transfers' ends.
    downloadManager().cancelAllDownloads();
    // A download in progress ends and removes its partial file.
    desktop_.reset();
    statusTimer_.Stop();
    batchTimer_.Stop();
    closeYouTubeDialog();
    youtube::resetYouTubeSearchState();
    // The window that called them is gone: yt-dlp runs and the update end
    // before the engine and speech go.
    youtube_.reset();
    youtube::purgeTempYouTubeFiles();
    stopSchedulerTimer();
    stopPlaylistDurations();
    stopPodcastRefresh();
    Playlist& pl = playlist();
    if (currentSession().isOpen() && pl.validIndex(pl.current())) rememberPosition(pl.entries()[size_t(pl.current())]);
    savePlaylistState(pl.entries(), pl.current(), currentPosition());
    skipSilenceFoldSaved();
    saveSettings();
    appDatabase().close();
    // The video player's event thread ends before its instance goes.
    shutdownVideo();
    stopLogger();
    shutdownAudio();
    shutdownSpeech();
    shutDown_ = true;
}
