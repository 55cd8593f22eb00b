/*
 * Puts the listening values of the current scope into the live settings, and keeps the user's
 * defaults apart so that those are what gets saved. When an entry opens, pending changes are taken
 * in, the entry's scope is found, and its overrides are applied over the defaults; once it has
 * started, the differences are spoken. User changes are found by comparison: current() is held
 * against applied_, and each value that differs goes to overrides_, or to defaults_ when no scope
 * is set. noticeChanges must therefore run before scope_ or overrides_ is replaced, or a change
 * would be credited to the wrong scope.
 */
#include "playback/listening_scope.h"

#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/effects.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/skip_silence.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Calls `f(value member, override member)` for each value a scope keeps.
template <typename F>
void forEachValue(F&& f) {
    // withOverrides and noticeChanges both walk this list, so a value missing here is neither
    // overridden nor noticed. current, apply and differencesText name the values themselves and
    // must be kept in step.
    f(&ListeningValues::tempo, &ScopeOverrides::tempo);
    f(&ListeningValues::rate, &ScopeOverrides::rate);
    f(&ListeningValues::pitch, &ScopeOverrides::pitch);
    f(&ListeningValues::tempoAlgorithm, &ScopeOverrides::tempoAlgorithm);
    f(&ListeningValues::skipSilenceLevel, &ScopeOverrides::skipSilenceLevel);
    f(&ListeningValues::volumeOffsetDb, &ScopeOverrides::volumeOffsetDb);
}

// The effect-parameter ids of the stream values.
constexpr int kPitchId = 1, kTempoId = 2, kRateId = 3;

std::string processorText(int algorithm) {
    static const char* const kNames[] = {kept_("SoundTouch"), kept_("Speedy"), kept_("Rubber Band")};
    // A number outside 0 to 2 gets the first name, so the array is never read out of bounds.
    const char* name = algorithm >= 0 && algorithm < 3 ? kNames[algorithm] : kNames[0];
    return formatText(translate("Tempo processor %s"), name);
}

std::string skipSilenceText(int level) {
    return formatText(translate("Skip silence %s"), playback::skipSilenceLevelName(level).c_str());
}

std::string volumeOffsetText(double dB) {
    char value[32];
    // The sign is always written and a trailing ".0" is cut: 2.0 becomes "+2", while -1.5 stays
    // "-1.5".
    std::snprintf(value, sizeof value, "%+.1f", dB);
    std::string text = value;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return formatText(translate("Volume offset %s dB"), text.c_str());
}

}  // namespace

// The URL alone is the identity, so a feed whose name changes keeps its overrides; the name is
// only for speech.
ListeningScope feedScope(const std::string& feedUrl, const std::string& feedName) {
    return {ScopeKind::Feed, feedUrl, feedName.empty() ? playback::displayName(feedUrl) : feedName};
}

ListeningScope stationScope(const std::string& url, const std::string& name) {
    return {ScopeKind::Station, url, name.empty() ? playback::displayName(url) : name};
}

// Works on the text of the path, without asking the disk. For a file directly in a root such as
// "/" the folder has no last part, so the whole path serves as its name.
ListeningScope folderScope(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::string name = folder.filename().string();
    if (name.empty()) name = folder.string();
    return {ScopeKind::Folder, folder.string(), name};
}

ListeningScope scopeOfLocation(const std::string& location) {
    const Playlist& pl = playlist();
    // The scope given by the source wins over the guess from the location: an episode played from
    // a URL would otherwise count as a station.
    if (std::optional<ListeningScope> given = pl.sourceScope(location)) return *given;
    if (location.empty()) return {};
    if (playback::isUrl(location)) return stationScope(location, pl.sourceTitle(location).title);
    return folderScope(location);
}

ListeningValues withOverrides(ListeningValues base, const ScopeOverrides& overrides) {
    forEachValue([&](auto value, auto override) {
        // The test asks whether an override is held, not what it is: over a base tempo of 10, an
        // override of 0 gives 0, while a missing one leaves 10.
        if (const auto& v = overrides.*override) base.*value = static_cast<std::decay_t<decltype(base.*value)>>(*v);
    });
    return base;
}

// ---- The applier ----------------------------------------------------------------

namespace {
ScopeApplier* theApplier = nullptr;
}  // namespace

ScopeApplier* scopeApplier() { return theApplier; }

ScopeApplier::ScopeApplier(ScopeValueHooks hooks) : hooks_(std::move(hooks)) {
    // Taken before the hooks go in, so that the first notification finds applied_ equal to the
    // live values and does not mistake all of them for changes.
    defaults_ = applied_ = current();
    setEntryStartHooks({[this](const std::string& location) { entryOpening(location); },
                        [this](const std::string&) { entryStarted(); }});
    setStreamValueObserver([this] { noticeChanges(); });
    // Changes are taken in first, so a default altered just before the save is already in
    // defaults_ when that is written to the record.
    setSettingsSaveFilter([this](AppSettings& saved) {
        noticeChanges();
        restoreDefaults(saved);
    });
    theApplier = this;
}

ScopeApplier::~ScopeApplier() {
    if (theApplier == this) theApplier = nullptr;
    // The installed functions hold `this`, so they must be emptied before the object is gone.
    setEntryStartHooks({});
    setStreamValueObserver({});
    setSettingsSaveFilter({});
}

ListeningValues ScopeApplier::current() const {
    const AppSettings& s = appSettings();
    ListeningValues v;
    v.tempo = s.tempo;
    v.rate = s.rate;
    v.pitch = s.pitch;
    v.tempoAlgorithm = s.tempoAlgorithm;
    v.skipSilenceLevel = hooks_.skipSilenceLevel ? hooks_.skipSilenceLevel() : 0;
    v.volumeOffsetDb = hooks_.volumeOffsetDb ? hooks_.volumeOffsetDb() : 0.0;
    return v;
}

// Writes only to the record passed in, not through appSettings(), and leaves every field not named
// here as it is, with no line for the volume offset.
void ScopeApplier::restoreDefaults(AppSettings& saved) const {
    saved.tempo = defaults_.tempo;
    saved.rate = defaults_.rate;
    saved.pitch = defaults_.pitch;
    saved.tempoAlgorithm = defaults_.tempoAlgorithm;
    saved.skipSilenceLevel = defaults_.skipSilenceLevel;
}

void ScopeApplier::apply(const ListeningValues& values) {
    // Setting an effect can call the stream-value observer while only some values are in place.
    // The flag makes noticeChanges ignore that, or half of the new scope's values would be stored
    // as the user's own changes.
    applying_ = true;
    const ListeningValues now = current();
    // Through the effects, which clamp the values and give them to the
    // stream that plays; the stream about to open takes them from the
    // settings, as it takes the processor.
    if (values.tempo != now.tempo) setEffectParameter(kTempoId, values.tempo);
    if (values.rate != now.rate) setEffectParameter(kRateId, values.rate);
    if (values.pitch != now.pitch) setEffectParameter(kPitchId, values.pitch);
    appSettings().tempoAlgorithm = values.tempoAlgorithm;
    if (values.skipSilenceLevel != now.skipSilenceLevel && hooks_.setSkipSilenceLevel)
        hooks_.setSkipSilenceLevel(values.skipSilenceLevel);
    if (values.volumeOffsetDb != now.volumeOffsetDb && hooks_.setVolumeOffsetDb)
        hooks_.setVolumeOffsetDb(values.volumeOffsetDb);
    applying_ = false;
    // Read back instead of copied from `values`, because a setter may clamp. If 120 were asked for
    // and 100 put in place, a copy would make the next noticeChanges take the 100 for a change by
    // the user.
    applied_ = current();
}

void ScopeApplier::noticeChanges() {
    if (applying_) return;
    const ListeningValues live = current();
    if (live == applied_) return;
    const bool scoped = scope_.kind != ScopeKind::None;
    // With a default tempo of 0, a change to 50 in a folder stores an override of 50, and a later
    // change to 0 clears it. With no scope, 50 becomes the new default. Values that did not move
    // keep their override or lack of one.
    forEachValue([&](auto value, auto override) {
        if (live.*value == applied_.*value) return;
        if (!scoped)
            defaults_.*value = live.*value;
        else if (live.*value == defaults_.*value)
            (overrides_.*override).reset();  // back to the default: follows it again
        else
            overrides_.*override = live.*value;
    });
    applied_ = live;
    if (scoped) saveOverrides();
}

void ScopeApplier::stepVolumeOffset(double dB) {
    if (!hooks_.setVolumeOffsetDb || !hooks_.volumeOffsetDb) return;
    // Rounded before it is clamped, so a fractional offset lands on a whole step: 1.4 + 1 gives 2,
    // and 19.6 + 1 gives 21, held at 20.
    const double offset = std::clamp(std::round(hooks_.volumeOffsetDb() + dB), -30.0, 20.0);
    hooks_.setVolumeOffsetDb(offset);
    // The offset does not pass through the effects, so the change has to be reported here to be
    // stored with the scope.
    noticeChanges();
    announce(Announcement{volumeOffsetText(offset), SpeechCategory::Volume});
}

// Empty overrides are written as well; that is how a reset replaces what was stored. The map must
// be updated along with the database, since overridesOf looks there first.
void ScopeApplier::saveOverrides() {
    saved_[{scope_.kind, scope_.identity}] = overrides_;
    appDatabase().saveScopeOverrides(int(scope_.kind), scope_.identity, overrides_);
}

ScopeOverrides ScopeApplier::overridesOf(const ListeningScope& scope) {
    if (scope.kind == ScopeKind::None) return {};
    if (auto it = saved_.find({scope.kind, scope.identity}); it != saved_.end()) return it->second;
    return appDatabase().getScopeOverrides(int(scope.kind), scope.identity);
}

void ScopeApplier::entryOpening(const std::string& location) {
    // What the user changed belongs to the scope that played until now.
    noticeChanges();
    ListeningScope next = scopeOfLocation(location);
    // The next file of the same folder, for example, keeps the values in place. speakPending_ is
    // left alone, so if the scope's first entry never started, its differences are said with this
    // one.
    if (next.sameAs(scope_)) {
        scope_.name = next.name;
        return;
    }
    scope_ = std::move(next);
    overrides_ = overridesOf(scope_);
    // Built on the defaults and not on the live values, so nothing of the previous scope's
    // overrides carries over.
    apply(withOverrides(defaults_, overrides_));
    speakPending_ = true;
}

void ScopeApplier::entryStarted() {
    // The differences are said once per change of scope, not with each entry.
    if (!speakPending_) return;
    speakPending_ = false;
    const std::string text = differencesText();
    if (!text.empty()) announce({text, SpeechCategory::Status, SpeechPriority::Polite});
}

std::string ScopeApplier::differencesText() const {
    const ListeningValues now = current();
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (now.tempo != defaults_.tempo) add(effectParameterText(kTempoId));
    if (now.rate != defaults_.rate) add(effectParameterText(kRateId));
    if (now.pitch != defaults_.pitch) add(effectParameterText(kPitchId));
    if (now.tempoAlgorithm != defaults_.tempoAlgorithm) add(processorText(now.tempoAlgorithm));
    if (now.skipSilenceLevel != defaults_.skipSilenceLevel) add(skipSilenceText(now.skipSilenceLevel));
    if (now.volumeOffsetDb != defaults_.volumeOffsetDb) add(volumeOffsetText(now.volumeOffsetDb));
    return text;
}

void ScopeApplier::sayScope() {
    // Takes in a change that nobody has reported yet, so the answer already counts it.
    noticeChanges();
    const char* format = nullptr;
    if (!overrides_.empty()) {
        switch (scope_.kind) {
            case ScopeKind::Folder: format = N_("Settings of the folder %s"); break;
            case ScopeKind::Feed: format = N_("Settings of the podcast %s"); break;
            case ScopeKind::Station: format = N_("Settings of the station %s"); break;
            case ScopeKind::None: break;
        }
    }
    announce(format ? formatText(translate(format), scope_.name.c_str()) : translate("Default settings"), true);
}

void ScopeApplier::resetScope() {
    const char* format = nullptr;
    switch (scope_.kind) {
        case ScopeKind::Folder: format = N_("Default settings for the folder %s"); break;
        case ScopeKind::Feed: format = N_("Default settings for the podcast %s"); break;
        case ScopeKind::Station: format = N_("Default settings for the station %s"); break;
        case ScopeKind::None:
            announce(translate("Nothing playing"), true);
            return;
    }
    // A change made just now is the scope's too, and goes with the rest.
    noticeChanges();
    overrides_ = {};
    saveOverrides();
    // Also brings applied_ up to date, so the reset itself is not noticed later as a change by the
    // user.
    apply(defaults_);
    announce(formatText(translate(format), scope_.name.c_str()), true);
}
