/*
 * Holds the fixed tables that describe the commands, the menus and the keys, and turns a key
 * written as text into a KeyChord. commandTable and menuTitles hand out views of the arrays, and
 * findCommandRow searches the same rows by command id. A row keeps its default key as text;
 * parseKeyChord resolves such a text through the named-key and position-key tables, while
 * positionKeySymbol goes back from a scan code to the symbol. The tables are constant and no
 * function keeps state, so calls can come in any order.
 */
#include "app/command_table.h"

#include "shell/commands.h"
#include "shell/translate.h"

#include <array>

namespace {

using K = MenuItemKind;
using S = KeySection;
// Short names for the menu column of kCommands. That column alone decides the menu of a row, not
// the block of rows it sits in: four kListening rows stand between the kPlayback rows for
// CmdSleepTimerLeft and CmdSleepTimerDialog. A reader must therefore filter by menu rather than
// take a run of neighbours. kNone marks commands that sit in no menu, and it has no entry in
// kMenuTitles.
constexpr MenuId kNone = MenuId::None, kFile = MenuId::File, kPlayback = MenuId::Playback,
                 kEffects = MenuId::Effects, kHelp = MenuId::Help, kVideo = MenuId::Video,
                 kListening = MenuId::Listening;

// The menus show their rows in this order.  Access keys are unique within
// each menu (a test walks them).
const CommandRow kCommands[] = {
    // File
    {CmdOpen, kFile, false, K::Normal, N_("&Open..."), "Ctrl+O", nullptr, N_("Open files"), S::Files},
    {CmdAddFolder, kFile, false, K::Normal, N_("Add &Folder..."), "Ctrl+Shift+O", nullptr,
     N_("Add a folder (replaces the playlist)"), S::Files},
    {CmdOpenUrl, kFile, false, K::Normal, N_("Open &URL..."), "Ctrl+U", nullptr, N_("Open a web address (stream URL)"),
     S::Files},
    {CmdPlaylistManager, kFile, false, K::Normal, N_("&Playlist..."), "Ctrl+P", nullptr,
     N_("Playlist manager: move, remove, paste and save entries"), S::Files},
    {CmdYouTube, kFile, false, K::Normal, N_("&YouTube..."), "Ctrl+Y", N_("YouTube Search"),
     N_("YouTube: search, play and download the audio of videos"), S::Files},
    {CmdRadio, kFile, false, K::Normal, N_("&Radio..."), "Ctrl+R", nullptr,
     N_("Internet radio: your favorite stations and a station search"), S::Files},
    {CmdAddStreamToFavorites, kFile, false, K::Normal, N_("&Add Stream to Favorites..."), "Ctrl+D", nullptr,
     N_("Add the stream that plays to the favorites"), S::Files},
    {CmdPodcasts, kFile, false, K::Normal, N_("Po&dcasts..."), "Ctrl+Shift+P", nullptr,
     N_("Podcasts: your subscriptions, their episodes and a search"), S::Files},
    {CmdRefreshAllPodcasts, kFile, false, K::Normal, N_("Refresh A&ll Podcasts"), "Ctrl+Shift+F", nullptr,
     N_("Fetch every podcast feed and say how many new episodes came"), S::Files},
    {CmdNewEpisodes, kFile, false, K::Normal, N_("New &Episodes..."), "Ctrl+Shift+N", nullptr,
     N_("New episodes: the episodes not heard yet of every podcast, newest first"), S::Files},
    {CmdSongHistory, kFile, false, K::Normal, N_("Song &History..."), "Ctrl+Shift+H", nullptr,
     N_("Song history: the titles stations sent, newest first"), S::Files},
    {CmdSchedule, kFile, false, K::Normal, N_("&Schedule..."), "Ctrl+S", nullptr,
     N_("Scheduler: play or record a file or station at a set time"), S::Files},
    {CmdRecentFirst, kFile, false, K::RecentFiles, N_("Recent F&iles"), "", nullptr,
     N_("Play one of the files played last"), S::Files},
    {CmdHideToTray, kFile, true, K::Normal, N_("Hide to &Tray"), "Ctrl+H", nullptr,
     N_("Hide the window in the notification area (bring it back from there, with a hotkey, or by starting the player again)"),
     S::Files},
    {CmdGlobalHotkeys, kFile, false, K::Normal, N_("Global Hot&keys..."), "", nullptr,
     N_("Keys that control the player from any program"), S::Files},
    {CmdExit, kFile, true, K::Normal, N_("E&xit"), "Alt+F4", nullptr, N_("Quit"), S::Files},

    // Playback
    {CmdPlay, kPlayback, false, K::Normal, N_("&Play"), "X", N_("Play"), N_("Play (restarts a playing track)"),
     S::Playing},
    {CmdPause, kPlayback, false, K::Normal, N_("Pa&use"), "C", N_("Pause"), N_("Pause"), S::Playing},
    {CmdPlayPause, kPlayback, false, K::Normal, N_("Play/Pause"), "Space", N_("Play/Pause"), N_("Play or pause"),
     S::Playing},
    {CmdStop, kPlayback, false, K::Normal, N_("&Stop"), "V", N_("Stop"), N_("Stop"), S::Playing},
    {CmdPrevious, kPlayback, false, K::Normal, N_("P&revious"), "Z", N_("Previous Track"),
     N_("Previous track (restarts the track after 3 seconds)"), S::Playing},
    {CmdNext, kPlayback, false, K::Normal, N_("&Next"), "B", N_("Next Track"), N_("Next track"), S::Playing},
    {CmdShuffle, kPlayback, false, K::Check, N_("S&huffle"), "H", N_("Toggle Shuffle"), N_("Shuffle on or off"),
     S::Playing},
    {CmdRepeat, kPlayback, false, K::Normal, N_("R&epeat"), "E", nullptr, N_("Repeat: off, track, all"), S::Playing},
    {CmdSeekBackward, kPlayback, true, K::Normal, N_("Seek &Backward"), "Left", N_("Seek Backward"),
     N_("Seek back by the current seek unit"), S::Moving},
    {CmdSeekForward, kPlayback, false, K::Normal, N_("Seek &Forward"), "Right", N_("Seek Forward"),
     N_("Seek forward by the current seek unit"), S::Moving},
    {CmdBeginning, kPlayback, false, K::Normal, N_("Be&ginning"), "Home", nullptr, N_("Back to the beginning"),
     S::Moving},
    {CmdJumpToTime, kPlayback, false, K::Normal, N_("&Jump to Time..."), "J", nullptr,
     N_("Jump to a time (mm:ss or hh:mm:ss)"), S::Moving},
    // Ctrl+Up and Ctrl+Down: the plain arrows change the chosen effect value.
    {CmdVolumeUp, kPlayback, true, K::Normal, N_("&Volume Up"), "Ctrl+Up", N_("Volume Up"), N_("Volume up"),
     S::Volume},
    {CmdVolumeDown, kPlayback, false, K::Normal, N_("Volume &Down"), "Ctrl+Down", N_("Volume Down"),
     N_("Volume down"), S::Volume},
    {CmdSpeakElapsed, kPlayback, true, K::Normal, N_("Speak E&lapsed"), "Ctrl+Shift+E", N_("Speak Elapsed"),
     N_("Speak the elapsed time"), S::Information},
    {CmdSpeakRemaining, kPlayback, false, K::Normal, N_("Speak Re&maining"), "Ctrl+Shift+R", N_("Speak Remaining"),
     N_("Speak the remaining time"), S::Information},
    {CmdSpeakTotal, kPlayback, false, K::Normal, N_("Speak &Total"), "Ctrl+Shift+T", N_("Speak Total"),
     N_("Speak the total time"), S::Information},
    {CmdRepeatLastAnnouncement, kPlayback, false, K::Normal, N_("Repe&at Last Announcement"), "L", nullptr,
     N_("Say the last announcement again; press twice quickly for the announcement history"), S::Information},
    {CmdAnnouncementHistory, kPlayback, false, K::Normal, N_("Announcement Hist&ory..."), "", nullptr,
     N_("The last 200 announcements, newest first, muted ones included"), S::Information},
    {CmdCycleVerbosity, kPlayback, false, K::Normal, N_("Cycle Verbosit&y"), "Ctrl+Shift+V", nullptr,
     N_("Verbosity: full, brief (fewer words), on demand (only answers to keys)"), S::Information},
    {CmdToggleRecording, kPlayback, true, K::Normal, N_("Toggle Re&cording"), "R", N_("Toggle Recording"),
     N_("Start or stop recording what you hear"), S::Recording},
    {CmdWhereAmI, kPlayback, true, K::Normal, N_("&Where Am I"), "W", N_("Where Am I"),
     N_("Where am I: state, title, time and time left (press twice for details)"), S::Information},
    {CmdSleepTimer, kPlayback, false, K::Normal, N_("Sleep T&imer"), "S", N_("Sleep Timer"),
     N_("Sleep timer: off, 15 to 90 minutes, end of item, end of chapter"), S::Playing},
    {CmdSleepTimerLeft, kPlayback, false, K::Normal, N_("Chec&k Sleep Timer"), "Shift+S",
     N_("Sleep Timer Remaining"), N_("Speak how long the sleep timer has left"), S::Playing},
    {CmdSayListeningScope, kListening, true, K::Normal, N_("Speak &Listening Settings"), "G", nullptr,
     N_("Say whose tempo, rate and pitch are in use: this folder's, this podcast's, this station's or the defaults"),
     S::Playing},
    {CmdResetListeningScope, kListening, false, K::Normal, N_("&Reset Listening Settings"), "Shift+G", nullptr,
     N_("Forget what this folder, podcast or station remembers and use the default settings"), S::Playing},
    {CmdScopeVolumeUp, kListening, false, K::Normal, N_("L&ouder for This Folder or Podcast"), "Ctrl+Shift+Up", nullptr,
     N_("Raise the volume offset this folder, podcast or station keeps by 1 dB"), S::Volume},
    {CmdScopeVolumeDown, kListening, false, K::Normal, N_("Q&uieter for This Folder or Podcast"), "Ctrl+Shift+Down",
     nullptr, N_("Lower the volume offset this folder, podcast or station keeps by 1 dB"), S::Volume},
    {CmdSleepTimerDialog, kPlayback, false, K::Normal, N_("Customi&ze Sleep Timer..."), "Shift+T", nullptr,
     N_("Sleep timer after any number of minutes or chapters"), S::Playing},
    {CmdSpeakChapter, kListening, true, K::Normal, N_("Speak Current &Chapter"), "N", nullptr,
     N_("Speak the chapter playing and its time left"), S::Moving},
    {CmdChapters, kListening, false, K::Normal, N_("C&hapter Index..."), "Shift+N", nullptr,
     N_("Chapters: the list of chapters with their start times (Enter jumps)"), S::Moving},
    {CmdCycleLoudness, kListening, true, K::Normal, N_("&Equalise Loudness"), "Shift+L", nullptr,
     N_("Loudness levelling: off, track, album, automatic"), S::Playing},
    {CmdSkipSilence, kListening, true, K::Normal, N_("&Skip Silence Level"), "Q", nullptr,
     N_("Skip silence: off, mild, medium, strong (long pauses are shortened)"), S::Playing},
    {CmdSkipSilenceSaved, kListening, false, K::Normal, N_("&Time Saved by Skip Silence"), "Shift+Q", nullptr,
     N_("Speak the time skip silence saved on this item and in all"), S::Playing},

    // Video: each acts on the video that plays (and says so when none does).
    {CmdFullscreen, kVideo, false, K::Normal, N_("&Fullscreen"), "F11", nullptr,
     N_("Video full screen or back in the window (Escape also leaves full screen)"), S::Playing},
    {CmdCycleSubtitles, kVideo, true, K::Normal, N_("Cycle &Subtitles"), "", nullptr,
     N_("Next subtitle track, then none"), S::Playing},
    {CmdLoadSubtitleFile, kVideo, false, K::Normal, N_("&Load Subtitle File..."), "", nullptr,
     N_("Show subtitles from a file (.srt, .ass, .ssa, .sub, .vtt)"), S::Playing},
    {CmdSubtitlesOff, kVideo, false, K::Normal, N_("Subtitles &Off"), "", nullptr, N_("Hide the subtitles"),
     S::Playing},
    {CmdCycleAudioTrack, kVideo, false, K::Normal, N_("Cycle &Audio Track"), "Ctrl+Shift+A", nullptr,
     N_("Next audio track of the video (another language, a commentary)"), S::Playing},
    {CmdCycleAspectRatio, kVideo, false, K::Normal, N_("Cycle Aspect &Ratio"), "", nullptr,
     N_("Picture shape: auto, 4:3, 16:9, 16:10, 2.35:1"), S::Playing},
    {CmdScreenshot, kVideo, true, K::Normal, N_("Take Scr&eenshot"), "Ctrl+Shift+S", nullptr,
     N_("Save the picture shown now as an image file"), S::Playing},

    // Effects
    {CmdPreviousEffect, kEffects, false, K::Normal, N_("Previous Effect"), "[", N_("Previous Effect"),
     N_("Previous adjustable value (volume, pitch, tempo, rate, effects on)"), S::Effects},
    {CmdNextEffect, kEffects, false, K::Normal, N_("Next Effect"), "]", N_("Next Effect"),
     N_("Next adjustable value"), S::Effects},
    {CmdIncreaseEffect, kEffects, false, K::Normal, N_("Increase Effect"), "Up", N_("Increase Effect"),
     N_("Raise the chosen value by one step"), S::Effects},
    {CmdDecreaseEffect, kEffects, false, K::Normal, N_("Decrease Effect"), "Down", N_("Decrease Effect"),
     N_("Lower the chosen value by one step"), S::Effects},
    {CmdResetEffect, kEffects, false, K::Normal, N_("Reset Effect"), "Backspace", nullptr,
     N_("Put the chosen value back to its default"), S::Effects},
    {CmdEffectMinimum, kEffects, false, K::Normal, N_("Effect to Minimum"), "Ctrl+Home", nullptr,
     N_("The chosen value to its lowest"), S::Effects},
    {CmdEffectMaximum, kEffects, false, K::Normal, N_("Effect to Maximum"), "Ctrl+End", nullptr,
     N_("The chosen value to its highest"), S::Effects},
    {CmdToggleStreamFirst + 0, kEffects, true, K::Check, N_("Toggle Volume"), "Ctrl+1", N_("Toggle Volume"),
     N_("Volume in the [ ] list or out of it (the value stays)"), S::Effects},
    {CmdToggleStreamFirst + 1, kEffects, false, K::Check, N_("Toggle Pitch"), "Ctrl+2", N_("Toggle Pitch"),
     N_("Pitch in the [ ] list or out of it"), S::Effects},
    {CmdToggleStreamFirst + 2, kEffects, false, K::Check, N_("Toggle Tempo"), "Ctrl+3", N_("Toggle Tempo"),
     N_("Tempo in the [ ] list or out of it"), S::Effects},
    {CmdToggleStreamFirst + 3, kEffects, false, K::Check, N_("Toggle Rate"), "Ctrl+4", N_("Toggle Rate"),
     N_("Rate in the [ ] list or out of it"), S::Effects},
    {CmdToggleDspFirst + 0, kEffects, false, K::Check, N_("Toggle Reverb"), "Ctrl+5", N_("Toggle Reverb"),
     N_("Reverb: off, Freeverb, DX8, I3DL2"), S::Effects},
    {CmdToggleDspFirst + 1, kEffects, false, K::Check, N_("Toggle Echo"), "Ctrl+6", N_("Toggle Echo"),
     N_("Echo on or off"), S::Effects},
    {CmdToggleDspFirst + 2, kEffects, false, K::Check, N_("Toggle EQ"), "Ctrl+7", N_("Toggle EQ"),
     N_("Equalizer on or off"), S::Effects},
    {CmdToggleDspFirst + 3, kEffects, false, K::Check, N_("Toggle Compressor"), "Ctrl+8", N_("Toggle Compressor"),
     N_("Compressor on or off"), S::Effects},
    {CmdToggleDspFirst + 4, kEffects, false, K::Check, N_("Toggle Stereo Width"), "Ctrl+9",
     N_("Toggle Stereo Width"), N_("Stereo width on or off"), S::Effects},
    {CmdToggleDspFirst + 5, kEffects, false, K::Check, N_("Toggle Center Cancel"), "Ctrl+0",
     N_("Toggle Center Cancel"), N_("Center cancel on or off"), S::Effects},
    {CmdToggleConvolution, kEffects, false, K::Check, N_("Toggle Convolution Reverb"), "Ctrl+-",
     N_("Toggle Convolution Reverb"), N_("Convolution reverb (the sound of a room) on or off"), S::Effects},
    {CmdChooseImpulseResponse, kEffects, false, K::Normal, N_("Impulse Response &File..."), "", nullptr,
     N_("Choose the room's impulse response file for the convolution reverb"), S::Effects},
    {CmdToggleSpatial, kEffects, false, K::Check, N_("Toggle 3D Audio"), "Ctrl+=", N_("Toggle 3D Audio"),
     N_("3D audio for headphones on or off"), S::Effects},
    {CmdPresetMenu, kEffects, true, K::Normal, N_("Effect Presets..."), "P", nullptr,
     N_("Presets: load, delete, or save the current effects under a name"), S::Effects},

    // Help
    {CmdReadme, kHelp, false, K::Normal, N_("&Readme"), "", nullptr, N_("Open this readme"), S::Files},
    {CmdLoadedPlugins, kHelp, false, K::Normal, N_("&Loaded Plugins..."), "", nullptr,
     N_("Show the decoding modules that are loaded"), S::Files},
    {CmdCheckForUpdates, kHelp, true, K::Normal, N_("Check for &Updates..."), "", nullptr,
     N_("Look for a new version of the player and install it"), S::Files},
    {CmdTestYouTube, kHelp, true, K::Normal, N_("&Test YouTube playback"), "", nullptr,
     N_("Check that yt-dlp runs, which copy is used and whether a newer one exists"), S::Files},
    {CmdClearYouTubeCache, kHelp, false, K::Normal, N_("Clear YouTube &cache..."), "", nullptr,
     N_("Delete the audio kept from YouTube videos played before"), S::Files},
    {CmdKeyboardCommands, kHelp, true, K::Normal, N_("&Keyboard Commands..."), "F1", nullptr,
     N_("Every command with its key; type to filter, Enter runs it"), S::Information},
    {CmdLearnMode, kHelp, false, K::Normal, N_("Learn &Mode"), "K", nullptr,
     N_("Learn mode: each key says its command instead of running it (Escape ends it)"), S::Information},

    // Keys outside the menus
    {CmdDeviceMenu, kNone, false, K::Normal, N_("Audio Device Menu"), "A", N_("Audio Device Menu"),
     N_("Choose the audio output device"), S::Playing},
    {CmdPreviousSeekUnit, kNone, false, K::Normal, N_("Previous Seek Unit"), ",", N_("Previous Seek Unit"),
     N_("Previous seek unit (1 second to 1 hour, tracks, chapters)"), S::Moving},
    {CmdNextSeekUnit, kNone, false, K::Normal, N_("Next Seek Unit"), ".", N_("Next Seek Unit"),
     N_("Next seek unit"), S::Moving},
    {CmdSpeakSeekUnit, kNone, false, K::Normal, N_("Speak Seek Unit"), "", N_("Speak Seek Unit"),
     N_("Speak the current seek unit"), S::Moving},
    {CmdAddBookmark, kNone, false, K::Normal, N_("Add Bookmark"), "M", nullptr,
     N_("Add a bookmark at the current position"), S::Moving},
    {CmdBookmarks, kNone, false, K::Normal, N_("Bookmarks"), "Ctrl+M", nullptr,
     N_("Bookmarks (Enter jumps, Delete removes)"), S::Moving},
    {CmdToggleMute, kNone, false, K::Normal, N_("Toggle Mute"), "U", N_("Toggle Mute"), N_("Mute or unmute"),
     S::Volume},
    {CmdSpeakNowPlaying, kNone, false, K::Normal, N_("Speak Now Playing"), "", N_("Speak Now Playing"),
     N_("Speak the title"), S::Information},
    {CmdSpeakTitle, kNone, false, K::Normal, N_("Speak Title"), "1", nullptr, N_("Speak the title"), S::Information},
    {CmdSpeakArtist, kNone, false, K::Normal, N_("Speak Artist"), "2", nullptr, N_("Speak the artist"),
     S::Information},
    {CmdSpeakAlbum, kNone, false, K::Normal, N_("Speak Album"), "3", nullptr, N_("Speak the album"), S::Information},
    {CmdSpeakYear, kNone, false, K::Normal, N_("Speak Year"), "4", nullptr, N_("Speak the year"), S::Information},
    {CmdSpeakTrack, kNone, false, K::Normal, N_("Speak Track Number"), "5", nullptr, N_("Speak the track number"),
     S::Information},
    {CmdSpeakGenre, kNone, false, K::Normal, N_("Speak Genre"), "6", nullptr, N_("Speak the genre"), S::Information},
    {CmdSpeakComment, kNone, false, K::Normal, N_("Speak Comment"), "7", nullptr, N_("Speak the comment"),
     S::Information},
    {CmdSpeakFormat, kNone, false, K::Normal, N_("Speak Format"), "8", nullptr,
     N_("Speak the bitrate and format"), S::Information},
    {CmdSpeakDuration, kNone, false, K::Normal, N_("Speak Duration"), "9", nullptr, N_("Speak the duration"),
     S::Information},
    {CmdSpeakFileName, kNone, false, K::Normal, N_("Speak File Name"), "0", nullptr,
     N_("Speak the file name or address"), S::Information},
    {CmdTagTitle, kNone, false, K::Normal, N_("Show Title"), "Shift+1", nullptr,
     N_("Show the title in a window you can read and copy from"), S::Information},
    {CmdTagArtist, kNone, false, K::Normal, N_("Show Artist"), "Shift+2", nullptr, N_("Show the artist"),
     S::Information},
    {CmdTagAlbum, kNone, false, K::Normal, N_("Show Album"), "Shift+3", nullptr, N_("Show the album"),
     S::Information},
    {CmdTagYear, kNone, false, K::Normal, N_("Show Year"), "Shift+4", nullptr, N_("Show the year"), S::Information},
    {CmdTagTrack, kNone, false, K::Normal, N_("Show Track Number"), "Shift+5", nullptr, N_("Show the track number"),
     S::Information},
    {CmdTagGenre, kNone, false, K::Normal, N_("Show Genre"), "Shift+6", nullptr, N_("Show the genre"),
     S::Information},
    {CmdTagComment, kNone, false, K::Normal, N_("Show Comment"), "Shift+7", nullptr, N_("Show the comment"),
     S::Information},
    {CmdTagBitrate, kNone, false, K::Normal, N_("Show Bitrate"), "Shift+8", nullptr, N_("Show the bitrate"),
     S::Information},
    {CmdTagDuration, kNone, false, K::Normal, N_("Show Duration"), "Shift+9", nullptr, N_("Show the duration"),
     S::Information},
    {CmdTagFileName, kNone, false, K::Normal, N_("Show File Name"), "Shift+0", nullptr,
     N_("Show the file name or address"), S::Information},
    // The tray icon's menu and the window toggle
    {CmdRestoreFromTray, kNone, false, K::Normal, N_("&Restore"), "", nullptr, N_("Show the window again"), S::Files},
    {CmdTrayExit, kNone, false, K::Normal, N_("E&xit"), "", nullptr, N_("Quit"), S::Files},
    {CmdToggleWindow, kNone, false, K::Normal, N_("Toggle Window"), "", N_("Toggle Window"),
     N_("Hide the window to the tray, or bring it back"), S::Files},
};

// The order of the menu bar is set here, not by kCommands. A menu used by a row needs an entry
// here, or code that walks the titles would never reach its rows. The letters after the
// ampersands, F, P, L, V, E and H, differ from each other, so an access key names one menu; a new
// title needs a letter of its own.
const MenuTitle kMenuTitles[] = {
    {kFile, N_("&File")},
    {kPlayback, N_("&Playback")},
    {kListening, N_("&Listening")},
    {kVideo, N_("&Video")},
    {kEffects, N_("&Effects")},
    {kHelp, N_("&Help")},
};

// Pairs the spelling used in key texts with its NamedKey. parseKeyChord compares the whole
// remaining text, so the spelling must match to the letter: "PageUp" is found, "pageup" and "Page
// Up" are not.
struct NamedKeyText {
    std::string_view text;
    NamedKey key;
};
// A new NamedKey needs an entry here before a row in kCommands can use it. None of the spellings
// is a single character, which matters because parseKeyChord settles one-character texts earlier
// and never brings them to this table. The order of the entries has no effect, since the
// enumerator is stored beside its text.
constexpr NamedKeyText kNamedKeys[] = {
    {"Space", NamedKey::Space},   {"Left", NamedKey::Left},         {"Right", NamedKey::Right},
    {"Up", NamedKey::Up},         {"Down", NamedKey::Down},         {"Home", NamedKey::Home},
    {"End", NamedKey::End},       {"PageUp", NamedKey::PageUp},     {"PageDown", NamedKey::PageDown},
    {"Backspace", NamedKey::Backspace}, {"Delete", NamedKey::Delete}, {"Insert", NamedKey::Insert},
    {"Enter", NamedKey::Enter},   {"Escape", NamedKey::Escape},     {"Tab", NamedKey::Tab},
    {"F1", NamedKey::F1},         {"F2", NamedKey::F2},             {"F3", NamedKey::F3},
    {"F4", NamedKey::F4},         {"F5", NamedKey::F5},             {"F6", NamedKey::F6},
    {"F7", NamedKey::F7},         {"F8", NamedKey::F8},             {"F9", NamedKey::F9},
    {"F10", NamedKey::F10},       {"F11", NamedKey::F11},           {"F12", NamedKey::F12},
};

// The keys matched by position, named by their US symbol, with their PC
// scan code (the same numbers as Linux's evdev key codes).
struct PositionKey {
    // The symbol the key gives without Shift on a US keyboard, so a shifted digit is written
    // "Shift+1"; "!" would match nothing.
    char symbol;
    // KeyChord::code carries this number as it is, so a chord built from a key event must use the
    // same numbering to compare equal.
    int scanCode;
};
// Symbols and scan codes each occur once, so the table can be read both ways: parseKeyChord goes
// from '[' to 0x1A and positionKeySymbol from 0x1A to '['. A duplicate would break that, because
// both searches stop at the first match. The digits run in keyboard order, 1 to 9 and then 0, so
// '9' is 0x0A and '0' is 0x0B. There is no '+' entry; the key that carries it on a US keyboard is
// written '='.
constexpr PositionKey kPositionKeys[] = {
    {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05},  {'5', 0x06},  {'6', 0x07},  {'7', 0x08},
    {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B}, {'-', 0x0C},  {'=', 0x0D},  {'[', 0x1A},  {']', 0x1B},
    {';', 0x27}, {'\'', 0x28}, {'`', 0x29}, {'\\', 0x2B}, {',', 0x33}, {'.', 0x34}, {'/', 0x35},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed. It points at
// static storage, and the rows stay valid for the whole run.
std::span<const CommandRow> commandTable() { return kCommands; }

// A linear search in which the first row with the id wins, so two rows must not share a command.
// The returned pointer leads into kCommands and must not be freed. Some rows have ids made by
// adding to a base: CmdToggleDspFirst + 2 finds the "Toggle EQ" row.
const CommandRow* findCommandRow(int command) {
    // The loop variable has to be a reference, since the address of a copy would be dead once the
    // function returned.
    for (const CommandRow& row : kCommands)
        if (row.command == command) return &row;
    return nullptr;
}

// There is no entry for MenuId::None, so code that goes through these titles passes over the rows
// outside the menus and must get them from commandTable.
std::span<const MenuTitle> menuTitles() { return kMenuTitles; }

// Works in two steps: strip the modifier prefixes from the front, then look up what is left, as a
// letter or position key when it is one character and as a named key otherwise. "Ctrl+Shift+O"
// loses both prefixes, giving modifiers 1 | 2 = 3, and the remaining "O" makes {3, Letter, 79}.
// "Ctrl+-" leaves "-" and makes {1, Position, 0x0C}. "Alt+F4" leaves "F4" and makes {4, Named,
// int(NamedKey::F4)}. Matching is case-sensitive throughout. The view is passed by value, so
// shortening it does not touch the caller's.
KeyChord parseKeyChord(std::string_view text) {
    KeyChord chord;
    // Each prefix includes its plus sign, so a bare "Ctrl" is never taken for a modifier.
    static constexpr std::pair<std::string_view, KeyModifier> kPrefixes[] = {
        {"Ctrl+", ModCtrl}, {"Shift+", ModShift}, {"Alt+", ModAlt}};
    // Repeats until a pass strips nothing, so the modifiers may come in either order.
    // "Ctrl+Shift+O" loses both prefixes in one pass, while "Shift+Ctrl+O" loses "Shift+" in the
    // first and "Ctrl+" in the second, as Ctrl is tried before Shift. Both end with the same
    // modifiers and compare equal. The loop must end, because a pass that asks for another has
    // shortened the text.
    for (bool more = true; more;) {
        more = false;
        // The text must be longer than the prefix, so that something is left to name the key.
        // "Ctrl+" alone is not stripped; it goes on whole, matches no named key and ends as kind
        // None.
        for (auto [prefix, mod] : kPrefixes)
            if (text.size() > prefix.size() && text.starts_with(prefix)) {
                // Setting a bit twice changes nothing, so a repeated "Ctrl+Ctrl+O" gives the same
                // chord as "Ctrl+O".
                chord.modifiers |= mod;
                text.remove_prefix(prefix.size());
                more = true;
            }
    }
    // A one-character text is settled inside this branch and never reaches the named keys. An
    // empty text skips the branch, matches no named key and comes out as kind None.
    if (text.size() == 1) {
        const char c = text[0];
        // Only capitals count as letters: "O" is a key and "o" is not, as it matches no position
        // key either. Shift has to be written as a prefix, never as a change of case. The code is
        // the character itself, so 'X' gives 88.
        if (c >= 'A' && c <= 'Z') return {chord.modifiers, KeyKind::Letter, c};
        // Digits and punctuation keep the place of the key instead of the character. "Shift+1"
        // therefore becomes {2, Position, 0x02}, and stays that on a layout where the key types
        // something else.
        for (const PositionKey& k : kPositionKeys)
            if (k.symbol == c) return {chord.modifiers, KeyKind::Position, k.scanCode};
        // A blank chord is returned instead of the one begun above, so modifiers already read are
        // dropped. "Ctrl++" ends here: the prefix goes, "+" remains and no position key has that
        // symbol.
        return {};
    }
    // The enumerator value becomes the code, and Space is the first enumerator, with value 0. A
    // code of 0 is thus a valid key, and code that reads a chord has to look at kind, not code, to
    // see whether it names one.
    for (const NamedKeyText& k : kNamedKeys)
        if (k.text == text) return {chord.modifiers, KeyKind::Named, int(k.key)};
    // Every text that fails gives the same blank chord, equal to KeyChord{}. Two failed texts
    // therefore compare equal to each other, so code that matches chords has to leave out those of
    // kind None first.
    return {};
}

// The reverse of the position lookup in parseKeyChord, on the same table: 0x0B gives '0' and 0x33
// gives ','. Letter keys have scan codes too, but the table leaves them out because letters are
// matched by what the layout produces, so their codes end in the 0 result.
char positionKeySymbol(int scanCode) {
    for (const PositionKey& k : kPositionKeys)
        if (k.scanCode == scanCode) return k.symbol;
    // This is the null character, not the digit: the key for '0' returns '0', which is not zero. A
    // caller can therefore test the result as true or false.
    return 0;
}
