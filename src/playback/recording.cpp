#include "playback/recording.h"

#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"
#include "platform/paths.h"
#include "playback/media_session.h"
#include "playback/volume.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "shell/system_error_text.h"
#include "shell/text_format.h"
#include "shell/time_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace playback;

namespace {

bool recording = false;
al::Handle encoder = 0;
std::string recordingPath;         // the file being written
std::string recordingFolderInUse;  // its folder, as settled at the start
bool folderSaid = false;           // this session has heard where files go

// The encoder sits just above the volume stage: after every effect, before
// the listening volume and mute.
constexpr int kEncoderPriority = kVolumeStagePriority + 1;

constexpr const char* kDefaultTemplate = "%Y-%m-%d_%H-%M-%S";

// Template words, French and English, and the conversion each stands for.
// Applied in this order, so "{min}" never eats the start of "{minute}".
struct Token {
    const char* word;
    const char* conversion;
};
constexpr Token kTokens[] = {
    {"{année}", "%Y"}, {"{annee}", "%Y"},   {"{mois}", "%m"},   {"{jour}", "%d"},
    {"{heure}", "%H"}, {"{minute}", "%M"},  {"{seconde}", "%S"}, {"{year}", "%Y"},
    {"{month}", "%m"}, {"{day}", "%d"},     {"{hour}", "%H"},   {"{min}", "%M"},
    {"{second}", "%S"}, {"{sec}", "%S"},
};

// The expanded name may hold this many characters (the terminator aside).
constexpr size_t kMaxNameChars = 255;
// Bytes a file name may have on Linux file systems.
constexpr size_t kMaxNameBytes = 255;
// Room kept for the "_N" that tells apart two recordings of the same name.
constexpr size_t kSuffixRoom = 8;

int currentFormat() { return std::clamp(appSettings().recordingFormat, 0, 3); }

const char* extensionFor(int format) {
    switch (format) {
        case 1: return ".mp3";
        case 2: return ".ogg";
        case 3: return ".flac";
        default: return ".wav";
    }
}

size_t codePoints(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string applyTokens(std::string text) {
    for (const Token& t : kTokens) {
        const size_t wordLength = std::strlen(t.word), conversionLength = std::strlen(t.conversion);
        for (size_t at = text.find(t.word); at != std::string::npos; at = text.find(t.word, at + conversionLength))
            text.replace(at, wordLength, t.conversion);
    }
    return text;
}

// strftime of the template; "" when it expands to nothing or to too much.
std::string expand(const std::string& tmpl, const std::tm& when) {
    const std::string format = applyTokens(tmpl);
    if (format.empty()) return {};
    // Up to four bytes a character, so the character limit decides.
    std::string out(kMaxNameChars * 4 + 1, '\0');
    size_t n = std::strftime(out.data(), out.size(), format.c_str(), &when);
    out.resize(n);
    return codePoints(out) > kMaxNameChars ? std::string() : out;
}

// A plain file name inside the folder: no separators or control characters.
std::string safeName(std::string name) {
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    return name;
}

// Cuts `s` to at most `bytes` bytes without splitting a character.
std::string cutToBytes(std::string s, size_t bytes) {
    if (s.size() <= bytes) return s;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

std::string recordingStem(const std::tm& when) {
    std::string stem = safeName(expand(appSettings().recordingTemplate, when));
    if (stem.empty()) stem = expand(kDefaultTemplate, when);
    return cutToBytes(stem, kMaxNameBytes - std::strlen(".flac") - kSuffixRoom);
}

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A path in `folder` that names nothing yet: the stem, then the stem with
// "_2", "_3", ... so a recording never overwrites an earlier one (two
// starts within the same second, a template without the time).  "" when
// every candidate is taken.
std::string freePath(const std::string& folder, const std::string& stem, const std::string& extension) {
    for (int n = 1; n < 10000; ++n) {
        std::string path = joinPath(folder, stem + (n == 1 ? "" : "_" + std::to_string(n)) + extension);
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return path;
        if (ec) return {};  // the folder cannot be searched
    }
    return {};
}

// Why nothing can be written at `path` in `folder`, from the system's own
// answer: the folder that cannot be made, or a trial file made and removed.
int writeProblem(const std::string& folder, const std::string& path) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.value();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // An empty file fits on a full disk; its first block does not.
    const char block[4096] = {};
    const ssize_t n = ::write(fd, block, sizeof block);
    const int err = n < 0 ? errno : n < ssize_t(sizeof block) ? ENOSPC : 0;
    ::close(fd);
    ::unlink(path.c_str());
    return err;
}

// Starts the encoder of `format` on `output` with a fresh name in `path`.
// On failure sets `err` (and `systemError` when the file could not be
// made) and removes whatever the attempt left in the folder.
al::Handle startEncoder(al::Handle output, const std::string& folder, int format, std::string& path,
                        al::Error& err, int& systemError) {
    path = freePath(folder, recordingStem(localNow()), extensionFor(format));
    if (path.empty()) {
        err = al::Error::Create;
        std::error_code ec;
        fs::directory_iterator probe(folder, ec);
        systemError = ec ? ec.value() : EEXIST;
        return 0;
    }
    al::Handle h = al::encodeStart(output, static_cast<al::EncoderKind>(format), path,
                                   appSettings().recordingBitrate, kEncoderPriority, al::EncodeKeep);
    if (!h) {
        err = al::lastError();
        std::error_code ec;
        fs::remove(path, ec);  // the name was free a moment ago: nothing of the user's
        if (err == al::Error::Create) systemError = writeProblem(folder, path);
    }
    return h;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// "name, 1:23": the file and the audio it holds.
std::string fileAndLength(al::Handle h) {
    return fileName(recordingPath) + ", " + formatTime(al::encodeGetSeconds(h));
}

std::string cannotWrite(const char* format, const std::string& folder, int systemError) {
    return formatText(translate(format), folder.c_str(), systemErrorReason(systemError).c_str());
}

// Ends the recording after the encoder could not write: what reached the
// file stays, and the user hears why it stopped.
void onWriteFailed(al::Handle h, int systemError) {
    if (!recording || h != encoder) return;
    const std::string kept = fileAndLength(h);
    al::encodeStop(h);
    encoder = 0;
    recording = false;
    const std::string why = systemError == ENOSPC || systemError == EDQUOT
                                ? systemErrorReason(systemError)
                                : cannotWrite(N_("cannot write to %s: %s"), recordingFolderInUse, systemError);
    // Found by the encoder, not asked for: it waits for the speech in progress.
    announce({formatText(translate("Recording stopped: %s. Kept %s"), why.c_str(), kept.c_str()), SpeechCategory::Error,
              SpeechPriority::Polite});
    refreshStatus();
}

void startRecording() {
    al::Handle output = playback::currentSession().heardStream();
    if (!output) {
        announce(translate("Nothing to record"), true);
        return;
    }
    al::ChannelInfo info;
    if (!al::channelGetInfo(output, info)) {
        announce(translate("Cannot get stream info"), true);
        return;
    }
    const std::string folder = recordingFolder();
    const int format = currentFormat();
    al::Error err = al::Error::Create;
    int systemError = 0;
    al::Handle h = 0;
    std::string path;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        systemError = ec.value();
    } else {
        h = startEncoder(output, folder, format, path, err, systemError);
        // Only a format this encoder cannot take is worth a WAV attempt; a
        // file that cannot be created fails the same way in any format.
        if (!h && format != 0 && err != al::Error::Create) {
            static const char* const kFallback[] = {
                nullptr,
                N_("MP3 encoding failed.\nFalling back to WAV format."),
                N_("OGG encoding failed.\nFalling back to WAV format."),
                N_("FLAC encoding failed.\nFalling back to WAV format."),
            };
            showMessage(translate(kFallback[format]), MessageKind::Warning);
            // The box ran its own event loop: the track may have moved on.
            output = playback::currentSession().heardStream();
            if (!output) {
                announce(translate("Nothing to record"), true);
                return;
            }
            h = startEncoder(output, folder, 0, path, err, systemError);
        }
    }
    if (!h) {
        const std::string text = err == al::Error::Create
                                     ? cannotWrite(N_("Cannot write to %s: %s"), folder, systemError)
                                     : translate("Failed to start recording: this stream cannot be encoded");
        announce(text, true);
        showMessage(text, MessageKind::Error);
        return;
    }
    encoder = h;
    recording = true;
    recordingPath = path;
    recordingFolderInUse = folder;
    al::encodeSetNotify(h, [](al::Handle enc, int why) { runOnGui([enc, why] { onWriteFailed(enc, why); }); });
    // Where the files go is said the first time, and whenever the user
    // chose a folder of their own.
    const bool sayFolder = !folderSaid || !appSettings().recordingPath.empty();
    folderSaid = true;
    announce(sayFolder ? formatText(translate("Recording started, %s, in %s"), fileName(path).c_str(), folder.c_str())
                       : formatText(translate("Recording started, %s"), fileName(path).c_str()),
             true);
    refreshStatus();
}

}  // namespace

void toggleRecording() {
    if (recording)
        stopRecording();
    else
        startRecording();
}

void stopRecording() {
    if (!recording) return;
    const std::string said = fileAndLength(encoder);
    const bool whole = al::encodeStop(encoder);
    encoder = 0;
    recording = false;
    // Spoken only: this also runs while the window closes, where a box
    // would hold up the exit.
    announce(whole ? formatText(translate("Recording stopped, %s"), said.c_str())
                   : formatText(translate("Recording stopped: %s. Kept %s"),
                                cannotWrite(N_("cannot write to %s: %s"), recordingFolderInUse, EIO).c_str(), said.c_str()),
             true);
    refreshStatus();
}

void recordingFollowOutput() {
    if (recording && encoder) al::encodeSetChannel(encoder, playback::currentSession().heardStream(), kEncoderPriority);
}

bool isRecording() { return recording; }

std::string recordingFileName() { return recording ? fileName(recordingPath) : std::string(); }

std::string buildRecordingFileName(const std::tm& when) {
    return recordingStem(when) + extensionFor(currentFormat());
}

std::string buildRecordingFileName() { return buildRecordingFileName(localNow()); }

std::string recordingFolder() {
    std::string folder = appSettings().recordingPath;
    if (folder.empty()) folder = xdgUserDir("MUSIC");
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::current_path(ec).string();
    }
    return folder.empty() ? "." : folder;
}
