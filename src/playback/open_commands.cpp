/*
 * Turns what the user picks, types or pastes into playlist entries. Chosen files, an address, a
 * folder and the pending batch each build a list, hand it to replacePlaylist and then call
 * startAt, in that order because the start index counts in the new list. pasteLocations only
 * collects entries and returns them; the caller decides what becomes of them.
 */
#include "playback/open_commands.h"
#include "platform/text_case.h"

#include "persistence/app_settings.h"
#include "playback/engine.h"
#include "playback/folder_scan.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using namespace playback;

namespace {

// Paths longer than this are not real file names; they are left out of a
// paste rather than handed to the file system.
constexpr size_t kMaxPastedPath = 32767;

// The result is a view into `s`, so callers copy it into a string before the source can go away.
// Text made of blanks alone gives an empty view.
std::string_view trim(std::string_view s, std::string_view blanks) {
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Cuts to at most `count` characters without splitting one.
std::string firstCharacters(const std::string& s, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls at
        // the lead byte of the first character too many, which keeps the last counted one whole:
        // "aé" cut to 1 stops at byte 1 and gives "a", cut to 2 returns all three bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == count) return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// A folder is scanned, an existing file of an audio type is taken; anything
// else (missing, other types) is left out.
void addLocalPath(const std::string& path, std::vector<std::string>& out) {
    if (path.empty() || path.size() > kMaxPastedPath) return;
    // With an error code, status reports failure instead of throwing, so unusable pasted text is
    // simply skipped. It follows symbolic links: a link to a folder is scanned as a folder.
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_directory(st))
        scanFolder(path, out, 0);
    else if (hasAudioExtension(path))
        out.push_back(path);
}

// Tests the playlist as it is now, so replacePlaylist must have run first; an empty list starts
// nothing.
void startAt(int index) {
    if (!playlist().entries().empty()) playIndex(index, true);
}

}  // namespace

std::vector<FileFilter> openFileFilters() {
    static const char kAudio[] =
        "*.mp3;*.mp2;*.mp1;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.m4r;*.mp4;*.wma;*.aac;*.opus;*.aiff;*.aif;"
        "*.ape;*.wv;*.alac;*.mid;*.midi;*.rmi;*.kar;*.dff;*.dsf;*.cda;*.mod;*.s3m;*.xm;*.it;*.mtm;*.umx";
    static const char kAllSupported[] =
        "*.mp3;*.mp2;*.mp1;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.m4r;*.mp4;*.wma;*.wmv;*.aac;*.opus;*.aiff;*.aif;"
        "*.ape;*.wv;*.alac;*.mid;*.midi;*.rmi;*.kar;*.dff;*.dsf;*.cda;*.mod;*.s3m;*.xm;*.it;*.mtm;*.umx;"
        "*.m3u;*.m3u8;*.pls";
    return {
        {translate("All Supported"), kAllSupported},
        {translate("Audio Files"), kAudio},
        {translate("Video Files"), "*.wmv;*.mp4"},
        {translate("Playlists"), "*.m3u;*.m3u8;*.pls"},
        // "*.*" would hide files without a dot.
        {translate("All Files (*.*)"), "*"},
    };
}

// Label and patterns alternate, all separated by '|', as in "Playlists|*.m3u;*.m3u8;*.pls". A
// translated label must not contain '|', or the pairs after it would shift.
std::string openDialogWildcard() {
    std::string wildcard;
    for (const FileFilter& f : openFileFilters()) {
        if (!wildcard.empty()) wildcard += '|';
        wildcard += f.label + '|' + f.patterns;
    }
    return wildcard;
}

void openChosenFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::vector<std::string> list;
    int start = 0;
    // A single ordinary file can bring in its folder, with loadFolderOf filling the list and
    // returning where to start. Several files, or a playlist file, are expanded in the order given
    // and start at 0.
    if (paths.size() == 1 && !isPlaylistFile(paths[0]) && appSettings().loadFolder) {
        start = loadFolderOf(paths[0], list);
    } else {
        for (const std::string& path : paths) {
            std::vector<std::string> expanded = expandPlaylistArgument(path);
            list.insert(list.end(), expanded.begin(), expanded.end());
        }
    }
    // A playlist file that yields nothing still empties the list.
    replacePlaylist(std::move(list));
    startAt(start);
}

std::string initialUrlText(const std::string& clipboardText) {
    std::string text(trim(clipboardText, " \t\r\n"));
    // Only http and https are offered, narrower than pasteLocations, which also takes mms and
    // rtsp.
    if (!startsWithNoCase(text, "http://") && !startsWithNoCase(text, "https://")) return {};
    return firstCharacters(text, kMaxUrlLength);
}

void openUrlEntry(const std::string& url) {
    // Blanks around a pasted address would make it a file name.
    std::string text(trim(url, " \t\r\n"));
    // Blank input returns before replacePlaylist, so the current list survives.
    if (text.empty()) return;
    replacePlaylist({firstCharacters(text, kMaxUrlLength)});
    startAt(0);
}

void addFolderChosen(const std::string& folder) {
    std::vector<std::string> files = collectFolder(folder);
    // A folder without audio leaves the current playlist as it was and only says so.
    if (files.empty()) {
        announce(translate("No audio files found"), true);
        return;
    }
    // Taken before the move, after which the size of `files` can no longer be relied on.
    const size_t count = files.size();
    replacePlaylist(std::move(files));
    startAt(0);
    announce(formatText(translatePlural("%d file loaded", "%d files loaded", count), int(count)), true);
}

bool takeOverPendingBatch() {
    Playlist& pl = playlist();
    if (pl.pending().empty()) return false;
    std::vector<std::string> batch = pl.takePending();
    std::vector<std::string> list;
    int start = 0;
    // Unlike openChosenFiles, a batch is taken as it stands, with no expansion of playlist files
    // here.
    if (appSettings().loadFolder && batch.size() == 1)
        start = loadFolderOf(batch[0], list);
    else
        list = std::move(batch);
    replacePlaylist(std::move(list));
    startAt(start);
    return true;
}

std::vector<std::string> pasteLocations(const std::vector<std::string>& droppedPaths, const std::string& text) {
    std::vector<std::string> result;
    for (const std::string& path : droppedPaths) addLocalPath(path, result);
    // Text is looked at only when the dropped paths gave no entry, so the two sources are never
    // mixed.
    if (!result.empty()) return result;

    size_t pos = 0;
    while (pos < text.size()) {
        // Either character ends a line, so a CR LF pair yields an extra empty line, which is
        // skipped below. In "a\r\nb" the lines read are "a", "" and "b".
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line(trim(std::string_view(text).substr(pos, end - pos), " \t"));
        pos = end + 1;
        if (line.empty()) continue;
        if (startsWithNoCase(line, "http://") || startsWithNoCase(line, "https://") ||
            startsWithNoCase(line, "mms://") || startsWithNoCase(line, "rtsp://")) {
            result.push_back(line);
        } else if (startsWithNoCase(line, "file:/")) {
            // File managers put file: URIs on the clipboard as text.
            addLocalPath(resolvePlaylistEntry(line, {}), result);
        } else {
            addLocalPath(line, result);
        }
    }
    // Plain lines had to name an existing folder or audio file, so pasting ordinary prose normally
    // returns an empty list.
    return result;
}
