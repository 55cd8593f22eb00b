/*
 * Keeps one silence cutter on the stream that plays and accounts for the time it saves. The state
 * is the source, its cutter and the number of frames already added to the stored total. Opening a
 * source closes the previous one first, which folds its remaining frames into the settings. The
 * spoken texts and the level commands build on these figures.
 */
#include "playback/skip_silence.h"

#include "audio/silence_skipper.h"
#include "persistence/app_settings.h"
#include "playback/listening_scope.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <cmath>
#include <memory>

namespace playback {

namespace {

struct Current {
    al::Handle source = 0;
    std::shared_ptr<SilenceSkipper> skipper;
    // Keeps a repeated fold from counting twice: at 48000 Hz, with 96000 frames saved and 48000
    // folded, the next fold adds 1 second.
    int64_t folded = 0;  // of the skipper's frames, already in the total
};
Current current;

int validLevel(int level) { return level >= 0 && level < kSkipSilenceLevels ? level : 0; }

// Puts the item's saved time so far into the stored total.
void fold() {
    if (!current.skipper) return;
    // Read once, because the cutter may save more on the decoding thread meanwhile. Frames that
    // arrive after this read wait for the next fold.
    const int64_t saved = current.skipper->savedFrames();
    appSettings().skipSilenceSavedSeconds += double(saved - current.folded) / current.skipper->rate();
    current.folded = saved;
}

bool attachSkipper(al::Handle source, int level) {
    al::ChannelInfo info;
    // The cutter works on decoded signal, so a source without the decode flag is refused. On
    // failure the current state stays as it was.
    if (!source || !al::channelGetInfo(source, info) || !(info.flags & al::StreamDecode)) return false;
    auto skipper = std::make_shared<SilenceSkipper>(info.freq, info.channels, level);
    if (!al::channelSetCutter(source, skipper)) return false;
    current.skipper = std::move(skipper);
    current.folded = 0;
    return true;
}

}  // namespace

int skipSilenceLevel() { return validLevel(appSettings().skipSilenceLevel); }

void setSkipSilenceLevel(int level) {
    level = validLevel(level);
    appSettings().skipSilenceLevel = level;
    // At level 0 the cutter stays attached, which keeps the item's saved time countable after
    // skipping is turned off.
    if (current.skipper) current.skipper->setLevel(level);
    else if (level > 0 && current.source) attachSkipper(current.source, level);
}

std::string skipSilenceLevelName(int level) {
    static const char* const kNames[kSkipSilenceLevels] = {N_("off"), N_("mild"), N_("medium"), N_("strong")};
    return translate(kNames[validLevel(level)]);
}

double skipSilenceSavedOnItem() {
    return current.skipper ? double(current.skipper->savedFrames()) / current.skipper->rate() : 0.0;
}

double skipSilenceSavedInAll() {
    double total = appSettings().skipSilenceSavedSeconds;
    // Adds just the part not yet folded, since the stored total already holds the rest.
    if (current.skipper) total += double(current.skipper->savedFrames() - current.folded) / current.skipper->rate();
    return total;
}

void skipSilenceSourceOpened(al::Handle source) {
    skipSilenceSourceClosed();
    // Remembered even at level 0, so that setSkipSilenceLevel can attach a cutter later in the
    // same item.
    current.source = source;
    if (skipSilenceLevel() > 0) attachSkipper(source, skipSilenceLevel());
}

void skipSilenceFoldSaved() { fold(); }

void skipSilenceSourceClosed() {
    // Must come before the reset, which drops the cutter and its count.
    fold();
    current = Current{};
}

std::string spokenDuration(double seconds) {
    // Rounds first and splits afterwards, so 59.6 becomes "1 minute" and not "60 seconds". Two
    // units at most are spoken: 3725 seconds is 1 hour, 2 minutes and 5 seconds, said as "1 hour 2
    // minutes". Negative input counts as 0.
    const long long s = std::max(0LL, std::llround(seconds));
    const int h = int(s / 3600), m = int(s % 3600 / 60), sec = int(s % 60);
    const std::string hours = formatText(translatePlural("%d hour", "%d hours", h), h);
    const std::string minutes = formatText(translatePlural("%d minute", "%d minutes", m), m);
    const std::string secs = formatText(translatePlural("%d second", "%d seconds", sec), sec);
    if (h > 0) return m > 0 ? hours + " " + minutes : hours;
    if (m > 0) return sec > 0 ? minutes + " " + secs : minutes;
    return secs;
}

std::string skipSilenceWhereText() {
    const int level = skipSilenceLevel();
    const double saved = skipSilenceSavedOnItem();
    // Below half a second the duration would round to "0 seconds", so there is nothing to tell
    // while the level is off.
    if (level == 0 && saved < 0.5) return {};
    return formatText(translate("Skip silence %s, saved %s"), skipSilenceLevelName(level).c_str(),
                      spokenDuration(saved).c_str());
}

void cycleSkipSilence() {
    // The remainder leads from the last level, 3, back to 0.
    const int level = (skipSilenceLevel() + 1) % kSkipSilenceLevels;
    setSkipSilenceLevel(level);
    // A folder, podcast or station that plays keeps the level.
    if (ScopeApplier* scopes = scopeApplier()) scopes->noticeChanges();
    announce(formatText(translate("Skip silence: %s"), skipSilenceLevelName(level).c_str()), true);
}

void speakSkipSilenceSaved() {
    announce(formatText(translate("Skip silence saved %s on this item, %s in all"),
                        spokenDuration(skipSilenceSavedOnItem()).c_str(), spokenDuration(skipSilenceSavedInAll()).c_str()),
             true);
}

}  // namespace playback
