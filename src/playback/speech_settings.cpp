/*
 * Turns the stored speech settings into the policy the announcer consults, and steps the stored
 * verbosity through its three levels.
 */
#include "playback/speech_settings.h"

#include "shell/text_format.h"
#include "shell/translate.h"

SpeechPolicy speechPolicyFrom(const AppSettings& s) {
    SpeechPolicy policy;
    // 1 means brief and 2 on demand; any other stored number, a negative one included, falls back
    // to full.
    policy.verbosity = s.speechVerbosity == 1   ? Verbosity::Brief
                       : s.speechVerbosity == 2 ? Verbosity::OnDemand
                                                : Verbosity::Full;
    auto set = [&](SpeechCategory c, bool on) { policy.speaks[size_t(c)] = on; };
    set(SpeechCategory::TrackChange, s.speakTrackChange);
    set(SpeechCategory::StreamTitle, s.speakStreamTitle);
    set(SpeechCategory::Volume, s.speakVolume);
    set(SpeechCategory::EffectValue, s.speakEffect);
    set(SpeechCategory::EffectChoice, s.speakEffect);
    set(SpeechCategory::Seek, s.speakSeek);
    set(SpeechCategory::Download, s.speakDownload);
    return policy;
}

void installSpeechPolicy() {
    setSpeechPolicySource([] { return speechPolicyFrom(appSettings()); });
}

void cycleVerbosity() {
    static const char* const kNames[] = {N_("Verbosity: full"), N_("Verbosity: brief"), N_("Verbosity: on demand")};
    int& v = appSettings().speechVerbosity;
    // Keeps the index inside kNames, whose order must match the stored numbers: 0 becomes 1, while
    // 2, 7 or -1 all become 0.
    v = (v < 0 || v >= 2) ? 0 : v + 1;
    announce(translate(kNames[v]), true);
}
