// Listening values remembered per book, per feed and per station.
//
// The settings hold the user's default tempo, rate, pitch and tempo
// processor (and the skip-silence level and volume offset of their own
// modules).  A scope (the folder a local file lies in, the podcast feed an
// episode came from, a radio station) may override any of them: a value
// the user changes while an item of a scope plays becomes that scope's
// override, kept in the database; the others keep following the default.
// When an item of another scope starts, its overrides are put in place
// before its stream opens (the defaults for what it does not override) and
// what differs from the default is said after the track announcement.
//
// While a scope's value is in place the settings record holds it, so every
// stream and every command sees the value in use; the record is saved with
// the defaults put back (setSettingsSaveFilter).
//
// GUI thread only.
#pragma once

#include "persistence/app_database.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

struct AppSettings;

// Stored in the database: never renumber.
enum class ScopeKind : int { None = 0, Folder = 1, Feed = 2, Station = 3 };

struct ListeningScope {
    ScopeKind kind = ScopeKind::None;
    std::string identity;  // the folder's path, the feed's URL, the station's URL
    std::string name;      // as said: the folder's name, the podcast's, the station's
    bool sameAs(const ListeningScope& other) const { return kind == other.kind && identity == other.identity; }
};

ListeningScope feedScope(const std::string& feedUrl, const std::string& feedName);
ListeningScope stationScope(const std::string& url, const std::string& name);
// The folder of local file `path` (its name is the folder's last part).
ListeningScope folderScope(const std::string& path);

// The scope of playlist entry `location`: the one its source gave
// (Playlist::sourceScope), else a station for a URL, else the folder of
// the file.
ListeningScope scopeOfLocation(const std::string& location);

// The values a scope can override.
struct ListeningValues {
    float tempo = 0.0f;  // percent change
    float rate = 1.0f;   // multiplier
    float pitch = 0.0f;  // semitones
    int tempoAlgorithm = 0;
    int skipSilenceLevel = 0;
    double volumeOffsetDb = 0.0;
    bool operator==(const ListeningValues&) const = default;
};

// `base` with every value `overrides` holds in its place.
ListeningValues withOverrides(ListeningValues base, const ScopeOverrides& overrides);

// The two values whose modules live elsewhere: the applier sets them and
// reads what the user made of them.  Empty functions leave the value at 0.
struct ScopeValueHooks {
    std::function<void(int level)> setSkipSilenceLevel;
    std::function<int()> skipSilenceLevel;
    std::function<void(double dB)> setVolumeOffsetDb;
    std::function<double()> volumeOffsetDb;
};

// Puts each scope's values in place as its items start.  One exists for
// the whole run, from before the first track opens; it installs itself as the playlist's entry hooks, the
// effects' stream-value observer and the settings' save filter, and
// removes them when it goes.  The values in use when it is made are the
// defaults.
class ScopeApplier {
public:
    explicit ScopeApplier(ScopeValueHooks hooks);
    ~ScopeApplier();
    ScopeApplier(const ScopeApplier&) = delete;
    ScopeApplier& operator=(const ScopeApplier&) = delete;

    // The playlist's hooks: before `location` opens, and after its track
    // announcement.
    void entryOpening(const std::string& location);
    void entryStarted();

    // Takes in what the user changed since the values were last put in
    // place: overrides of the current scope (saved at once), or new
    // defaults when no scope plays.  Called by the effect keys, the
    // Options dialog (through the effects), each entry's start and each
    // save; whoever changes the skip-silence level or the volume offset
    // calls it too.
    void noticeChanges();

    // G: "Settings of the folder %s" (of the podcast, of the station) when
    // the current scope overrides anything, else "Default settings".
    void sayScope();
    // Ctrl+Shift+Up / Ctrl+Shift+Down: the volume offset of what plays
    // (kept by its folder, podcast or station) up or down by `dB`, within
    // -30..+20 dB, and said ("Volume offset +2 dB").
    void stepVolumeOffset(double dB);
    // Shift+G: the current scope's overrides are forgotten and the
    // defaults put back; says "%s now follows the default settings" (or
    // "Nothing is playing" without a scope).
    void resetScope();

    const ListeningScope& scope() const { return scope_; }
    const ListeningValues& defaults() const { return defaults_; }
    // The values in use now.
    ListeningValues current() const;
    // The save filter: the defaults into the record to be saved.
    void restoreDefaults(AppSettings& saved) const;

    // What is said as a scope's values come in: each value in use that
    // differs from the default, as the keys that change it say it ("Tempo
    // 50%"), joined with ", "; "" when none differs.
    std::string differencesText() const;

private:
    void apply(const ListeningValues& values);
    // Into the database, and kept for the run: a scope played again soon
    // after must not depend on the writer having caught up.
    void saveOverrides();
    ScopeOverrides overridesOf(const ListeningScope& scope);

    ScopeValueHooks hooks_;
    ListeningValues defaults_;
    ListeningValues applied_;  // what was last put in place or noticed
    ListeningScope scope_;
    ScopeOverrides overrides_;  // the current scope's
    std::map<std::pair<ScopeKind, std::string>, ScopeOverrides> saved_;
    bool applying_ = false;
    bool speakPending_ = false;
};

// The applier that exists now (the last one made), or null.
ScopeApplier* scopeApplier();
