/*
 * Works out the levelling gain of the item being heard and publishes it through a shared control
 * that the stage in the audio chain reads. For a new output, applyLoudnessStage drops the old
 * stage, reads the item's tags, looks up or starts a scan, publishes, and only then attaches the
 * new stage. A gain from tags comes before one from a scan; with neither, NaN is published as the
 * fixed gain. A scan that ends later is cached by path, and is published if its item is still the
 * current one.
 */
#include "playback/loudness.h"

#include "audio/loudness_meter.h"
#include "audio/loudness_stage.h"
#include "persistence/app_settings.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/track_info.h"
#include "shell/background_task.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;
using namespace playback;

namespace {

// Means "no value" for gains and peaks, because 0 dB is a real gain. Test it with std::isfinite or
// std::isnan; it never compares equal, not even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// ReplayGain 2 tags are written against this loudness.
constexpr double kReplayGainReference = -18.0;
// Opus' R128 gains are written against this one.
constexpr double kR128Reference = -23.0;

// One for the program: what the GUI thread publishes, every stage reads.
const std::shared_ptr<LoudnessControl> control = std::make_shared<LoudnessControl>();
// In dB. It belongs to the scope and not to the item, so a new item does not reset it.
double scopeOffset = 0;

// The stage on the heard stream, and the stream.
al::Handle stagedOutput = 0, stageHandle = 0;
std::shared_ptr<LoudnessStage> stage;

// The item the stage levels.
struct Item {
    std::string path;  // a local file; empty for a stream
    ReplayGainTags tags;
    FileLoudness measured;  // from the scan, once known
};
Item item;

// Scans of this run, by path; an entry holds while size and time match.
struct FileStamp {
    uintmax_t size = 0;
    fs::file_time_type time{};
    bool operator==(const FileStamp&) const = default;
};
struct CachedScan {
    // Taken before the scan starts, so a file that changes during the scan no longer matches and
    // is scanned again when next needed.
    FileStamp stamp;
    FileLoudness result;
};
std::map<std::string, CachedScan> scans;

// One task serves all scans, so they never run side by side.
BackgroundTask& scanTask() {
    static BackgroundTask task;
    return task;
}

// Uses the overloads that report errors instead of throwing. `out` may be half filled when this
// returns false.
bool stampOf(const std::string& path, FileStamp& out) {
    std::error_code ec;
    out.size = fs::file_size(path, ec);
    if (ec) return false;
    out.time = fs::last_write_time(path, ec);
    return !ec;
}

// Brings a stored number into the range of the modes: 7 becomes 3, and -1 becomes 0.
LoudnessMode modeFrom(int value) { return LoudnessMode(std::clamp(value, 0, 3)); }

double limitDb(double db) { return std::clamp(db, LoudnessStage::kMaxCutDb, LoudnessStage::kMaxBoostDb); }

// The gain the item gets without the running measure; NaN when it has none
// yet (its scan is still going, or it is a stream).
double fixedGainDb(LoudnessMode mode) {
    if (mode == LoudnessMode::Off) return kNaN;
    // Automatic mode gets NaN here whatever the tags say, so its fixed gain can only come from a
    // scan.
    const double tagged = taggedGainDb(item.tags, mode);
    if (std::isfinite(tagged)) return tagged;
    // The gain is the distance to the target: with a target of -16 and a measured -20 it is +4 dB,
    // then limited.
    if (item.measured.measured) return limitDb(appSettings().loudnessTarget - item.measured.integratedLufs);
    return kNaN;
}

// The stores are separate and relaxed, so the audio side may briefly see a new gain beside an old
// target. No reader may rely on their order.
void publish() {
    const AppSettings& s = appSettings();
    const LoudnessMode mode = modeFrom(s.loudnessMode);
    control->fixedDb.store(float(fixedGainDb(mode)), std::memory_order_relaxed);
    control->targetLufs.store(s.loudnessTarget, std::memory_order_relaxed);
    control->offsetDb.store(float(scopeOffset), std::memory_order_relaxed);
    control->preventClipping.store(s.loudnessPreventClipping, std::memory_order_relaxed);
    control->levelling.store(mode != LoudnessMode::Off, std::memory_order_relaxed);
}

// Starts the scan of the item when its mode needs one and none is known.
void scanIfNeeded() {
    const LoudnessMode mode = modeFrom(appSettings().loudnessMode);
    if (mode == LoudnessMode::Off || item.path.empty() || item.measured.measured) return;
    if (std::isfinite(taggedGainDb(item.tags, mode))) return;
    FileStamp stamp;
    if (!stampOf(item.path, stamp)) return;
    // A hit fills item.measured but does not publish; both callers do that right after. Failed
    // scans are cached too, which keeps an unmeasurable file from being scanned again and again.
    if (auto it = scans.find(item.path); it != scans.end() && it->second.stamp == stamp) {
        item.measured = it->second.result;
        return;  // known, or known not to measure
    }
    if (scanTask().busy()) return;
    // Copied, because `item` may be replaced while the scan runs.
    const std::string path = item.path;
    scanTask().start<FileLoudness>(
        [path](const std::atomic<bool>& abort) { return scanFileLoudness(path, abort); },
        [path, stamp](FileLoudness result) {
            // Cached even when another item has taken over, so the work is not lost; only a result
            // for the current item is published.
            scans[path] = CachedScan{stamp, result};
            if (item.path != path) return;
            item.measured = result;
            publish();
        });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, since std::equal would otherwise read past a shorter `b`. The
    // casts are needed because std::tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The leading number of `text` ("-12.00 dB", " +3.5"); NaN when none.
double leadingNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    // It stops at the first character that is not part of the number, which leaves -12 from
    // "-12.00 dB".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = kNaN;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // std::from_chars also reads "inf" and "nan", which must not pass as gains.
    if (ec != std::errc() || !std::isfinite(v)) return kNaN;
    return v;
}

void readEntries(const std::vector<std::string>& entries, ReplayGainTags& tags) {
    for (const std::string& e : entries) {
        const size_t eq = e.find('=');
        if (eq != std::string::npos) readReplayGainEntry(std::string_view(e).substr(0, eq), std::string_view(e).substr(eq + 1), tags);
    }
}

// A TXXX frame: encoding byte, description, NUL, value.
void readTxxx(std::string_view body, ReplayGainTags& tags) {
    if (body.size() < 2) return;
    const int encoding = uint8_t(body[0]);
    std::string_view rest = body.substr(1);
    size_t end = std::string_view::npos, skip = 1;
    if (encoding == 1 || encoding == 2) {
        skip = 2;
        // In these two encodings, both UTF-16, the terminator is two zero bytes on an even offset.
        // Stepping by two matters: in 41 00 00 00 a search byte by byte would take the high byte
        // of "A" for the start of the end mark.
        for (size_t i = 0; i + 1 < rest.size(); i += 2)
            if (rest[i] == '\0' && rest[i + 1] == '\0') {
                end = i;
                break;
            }
    } else {
        end = rest.find('\0');
    }
    if (end == std::string_view::npos) return;
    // The terminator was found whole, so end + skip is at most the size of `rest`, and substr
    // cannot throw.
    std::string_view value = rest.substr(end + skip);
    // A UTF-16 value without its own byte-order mark follows the description's.
    std::string valueText = decodeId3Text(encoding, value);
    if (valueText.empty() && encoding == 1 && rest.size() >= 2)
        valueText = decodeId3Text(encoding, std::string(rest.substr(0, 2)) + std::string(value));
    readReplayGainEntry(decodeId3Text(encoding, rest.substr(0, end)), valueText, tags);
}

}  // namespace

ReplayGainTags::ReplayGainTags() : trackGain(kNaN), trackPeak(kNaN), albumGain(kNaN), albumPeak(kNaN) {}

void readReplayGainEntry(std::string_view key, std::string_view value, ReplayGainTags& tags) {
    // MP4 freeform atoms may come with their mean ("com.apple.iTunes:...").
    if (const size_t colon = key.rfind(':'); colon != std::string_view::npos) key.remove_prefix(colon + 1);
    // A value without a number is ignored and leaves what an earlier entry gave.
    const double v = leadingNumber(value);
    if (!std::isfinite(v)) return;
    // REPLAYGAIN gains overwrite while R128 ones only fill a gap, so REPLAYGAIN wins in either
    // order. R128 values count in 1/256 dB against -23, hence the added 5 dB: -1280 gives -5 + 5 =
    // 0.
    if (equalsNoCase(key, "REPLAYGAIN_TRACK_GAIN")) tags.trackGain = v;
    else if (equalsNoCase(key, "REPLAYGAIN_ALBUM_GAIN")) tags.albumGain = v;
    else if (equalsNoCase(key, "REPLAYGAIN_TRACK_PEAK") && v >= 0) tags.trackPeak = v;
    else if (equalsNoCase(key, "REPLAYGAIN_ALBUM_PEAK") && v >= 0) tags.albumPeak = v;
    else if (equalsNoCase(key, "R128_TRACK_GAIN") && std::isnan(tags.trackGain))
        tags.trackGain = v / 256.0 + (kReplayGainReference - kR128Reference);
    else if (equalsNoCase(key, "R128_ALBUM_GAIN") && std::isnan(tags.albumGain))
        tags.albumGain = v / 256.0 + (kReplayGainReference - kR128Reference);
}

ReplayGainTags replayGainOf(al::Handle source) {
    ReplayGainTags tags;
    if (!source) return tags;
    // For a REPLAYGAIN key found in several kinds of tag the last one read wins, and ID3v2 is read
    // after these three.
    for (al::TagType type : {al::TagType::Ogg, al::TagType::Ape, al::TagType::Mp4}) {
        std::vector<std::string> entries;
        if (al::channelGetTags(source, type, entries)) readEntries(entries, tags);
    }
    std::vector<std::string> raw;
    if (al::channelGetTags(source, al::TagType::Id3v2, raw) && !raw.empty())
        forEachId3v2Frame(raw.front(), [&](std::string_view id, std::string_view body) {
            if (id == "TXXX") readTxxx(body, tags);
            return true;
        });
    return tags;
}

double taggedGainDb(const ReplayGainTags& tags, LoudnessMode mode) {
    if (mode != LoudnessMode::Track && mode != LoudnessMode::Album) return kNaN;
    double gain = tags.trackGain, peak = tags.trackPeak;
    // Gain and peak change over together, so that the clipping limit uses the peak that belongs to
    // the gain. Without an album gain, album mode uses the track's pair.
    if (mode == LoudnessMode::Album && std::isfinite(tags.albumGain)) {
        gain = tags.albumGain;
        peak = tags.albumPeak;
    }
    if (!std::isfinite(gain)) return kNaN;
    const AppSettings& s = appSettings();
    // A tagged -6 dB with no pre-amp and a target of -16 gives -6 + (-16 + 18) = -4 dB.
    double db = gain + s.loudnessPreAmp + (s.loudnessTarget - kReplayGainReference);
    // The ceiling less the peak in dB is the most gain the item can take; a peak of 1.0 is 0 dB
    // and leaves just the ceiling. Zero is left out, as it has no logarithm.
    if (s.loudnessPreventClipping && std::isfinite(peak) && peak > 0)
        db = std::min(db, LoudnessStage::kCeilingDb - gainToDb(peak));
    return limitDb(db);
}

LoudnessMode loudnessMode() { return modeFrom(appSettings().loudnessMode); }

void setLoudnessMode(LoudnessMode mode) {
    appSettings().loudnessMode = int(mode);
    refreshLoudness();
}

std::string loudnessModeText(LoudnessMode mode) {
    switch (mode) {
        case LoudnessMode::Off: return translate("Levelling off");
        case LoudnessMode::Track: return translate("Track levelling");
        case LoudnessMode::Album: return translate("Album levelling");
        case LoudnessMode::Automatic: return translate("Automatic levelling");
    }
    return {};
}

void cycleLoudnessMode() {
    const LoudnessMode next = LoudnessMode((int(loudnessMode()) + 1) % 4);
    setLoudnessMode(next);
    announce(loudnessModeText(next), true);
}

void setVolumeOffsetDb(double db) {
    // The test comes first because std::clamp would hand a NaN straight through.
    scopeOffset = std::isfinite(db) ? std::clamp(db, -30.0, 20.0) : 0.0;
    publish();
}

double volumeOffsetDb() { return scopeOffset; }

void applyLoudnessStage(al::Handle output) {
    if (!output) return;
    // The same output keeps its stage, so a second one is never stacked on it; its tags are not
    // read again.
    if (output == stagedOutput && stageHandle) {
        refreshLoudness();
        return;
    }
    removeLoudnessStage();
    // A new item: what its tags say and, for a local file, its scan.
    item = Item{};
    // Name and tags come from the source handle, while the stage goes on the output.
    const al::Handle source = engine().source();
    al::ChannelInfo info;
    if (source && al::channelGetInfo(source, info) && !info.filename.empty() && !isUrl(info.filename)) {
        std::error_code ec;
        if (fs::is_regular_file(info.filename, ec)) item.path = info.filename;
    }
    item.tags = replayGainOf(source);
    scanIfNeeded();
    // Done before the stage is attached, so its first block already uses this item's gain and not
    // the one before.
    publish();

    al::ChannelInfo out;
    if (!al::channelGetInfo(output, out)) return;
    // The callback holds its own reference, so the stage lives as long as the callback does, even
    // after `stage` is reset.
    auto made = std::make_shared<LoudnessStage>(control, out.freq, out.channels);
    stageHandle = al::channelSetDsp(
        output, [made](al::Handle, al::Handle, float* b, uint32_t n, int c) { made->process(b, n, c); },
        kLoudnessStagePriority);
    // On failure both handles stay 0, so a later call for this output starts afresh.
    if (!stageHandle) return;
    stagedOutput = output;
    stage = std::move(made);
}

// Leaves `item` and the published values as they are; the next applyLoudnessStage replaces them.
void removeLoudnessStage() {
    scanTask().cancel();
    if (stagedOutput && stageHandle) al::channelRemoveDsp(stagedOutput, stageHandle);
    stagedOutput = stageHandle = 0;
    stage.reset();
}

// The scan comes first, so that a cached result is part of what is published.
void refreshLoudness() {
    scanIfNeeded();
    publish();
}

bool loudnessScanBusy() { return scanTask().busy(); }
