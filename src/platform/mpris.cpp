/*
 * Puts the player on the session bus as an MPRIS service, so that desktop controls can show and
 * steer it. `startService` opens a private connection; `connected` then registers the two
 * interfaces and asks for the bus name, and `nameAcquired` turns signalling on. Bus calls arrive
 * in `methodCall`, `getProperty` and `setProperty`, which work through the player's hooks. In the
 * other direction the player calls `stateChanged`, which compares a fresh state with the last one
 * and signals the differences. All of it shares the one `Service`, whose `stopped` flag makes late
 * callbacks harmless to a closed player.
 */
#include "platform/mpris.h"
#include "platform/session_bus.h"

#include <gio/gio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mpris {

namespace {

constexpr const char* kBusName = "org.mpris.MediaPlayer2.voxtrellian";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The track id sent when no track is open, since the metadata names a track id in any case.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// connected() takes the interfaces by index, root as 0 and player as 1, so their order here must
// stay. Method and property names must match the strings compared in the handlers below.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// What the player opens from a desktop's "open with": the audio types of
// the common formats and the playlist files.
constexpr const char* kMimeTypes[] = {
    "audio/mpeg",      "audio/ogg",       "audio/vorbis",   "audio/opus",        "audio/flac",
    "audio/x-flac",    "audio/wav",       "audio/x-wav",    "audio/aac",         "audio/mp4",
    "audio/x-m4a",     "audio/x-ms-wma",  "audio/x-aiff",   "audio/midi",        "audio/x-matroska",
    "audio/webm",      "application/ogg", "audio/x-mpegurl", "audio/mpegurl",    "audio/x-scpls",
};

// A pending seek asked through the bus: the next state read signals Seeked
// even when the move is too small to tell from playing on.
constexpr int64_t kSeekSlackUs = 500000;

// Made by startService and kept allocated after a stop. The connection callbacks get it as their
// data, while the object handlers look it up through `theService`.
struct Service {
    PlayerHooks hooks;
    guint ownerId = 0;
    GDBusConnection* connection = nullptr;  // a reference, while the objects are on it
    guint rootId = 0;
    guint playerId = 0;
    // True from nameAcquired until the name is lost or the service stops; stateChanged() sends
    // nothing outside that time.
    bool onBus = false;
    bool stopped = false;
    // What the bus last heard, and where the track was then.
    bool heard = false;
    // Together with the two times below, the baseline for the next comparison; without meaning
    // until `heard` is set.
    PlayerState last;
    int64_t lastPositionUs = 0;
    int64_t lastClockUs = 0;
    // Set when a client's seek is passed on, cleared by the next stateChanged().
    bool seekAsked = false;
};

// One service per process.  Released callbacks of a stopped service find
// `stopped` set and do nothing.
Service* theService = nullptr;

const char* statusText(Status s) {
    switch (s) {
        case Status::Playing: return "Playing";
        case Status::Paused: return "Paused";
        case Status::Stopped: break;
    }
    return "Stopped";
}

// The result is a floating reference, taken over by whoever it is handed to: the builder in
// metadata(), or GDBus as a property value. An empty list gives an empty array.
GVariant* stringArray(const std::vector<std::string>& items) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string& s : items) g_variant_builder_add(&b, "s", s.c_str());
    return g_variant_builder_end(&b);
}

// Bus strings must be UTF-8; a tag in another encoding is sent repaired.
std::string validUtf8(const std::string& text) {
    // The length is passed, so a NUL byte inside the text also counts as invalid. "Caf" followed
    // by the single byte 0xE9 comes out as "Caf" and U+FFFD.
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
    gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

GVariant* metadata(const PlayerState& s) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The id comes from the player, and building an object path from a malformed string is an
    // error in GLib. Such an id is treated like no track.
    const bool open = !s.trackId.empty() && g_variant_is_object_path(s.trackId.c_str());
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(open ? s.trackId.c_str() : kNoTrack));
    // With no track open the map holds the track id alone, even if other fields are filled.
    if (!open) return g_variant_builder_end(&b);
    if (!s.title.empty()) g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(validUtf8(s.title).c_str()));
    if (!s.artists.empty()) {
        std::vector<std::string> artists;
        for (const std::string& a : s.artists) artists.push_back(validUtf8(a));
        g_variant_builder_add(&b, "{sv}", "xesam:artist", stringArray(artists));
    }
    if (!s.album.empty()) g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(validUtf8(s.album).c_str()));
    // A length of 0 or less means it is not known, and the entry is left out instead of claiming
    // an empty track.
    if (s.lengthUs > 0) g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(s.lengthUs));
    if (!s.location.empty())
        g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(validUtf8(locationUri(s.location)).c_str()));
    return g_variant_builder_end(&b);
}

// The value of a property of the player interface that follows the state
// (the ones PropertiesChanged carries); null for any other name.
GVariant* playerProperty(const PlayerState& s, const char* name) {
    if (std::strcmp(name, "PlaybackStatus") == 0) return g_variant_new_string(statusText(s.status));
    if (std::strcmp(name, "Metadata") == 0) return metadata(s);
    if (std::strcmp(name, "Volume") == 0) return g_variant_new_double(s.volume);
    if (std::strcmp(name, "CanPlay") == 0) return g_variant_new_boolean(s.canPlay);
    if (std::strcmp(name, "CanPause") == 0) return g_variant_new_boolean(s.canPause);
    if (std::strcmp(name, "CanSeek") == 0) return g_variant_new_boolean(s.canSeek);
    if (std::strcmp(name, "CanGoNext") == 0) return g_variant_new_boolean(s.canGoNext);
    if (std::strcmp(name, "CanGoPrevious") == 0) return g_variant_new_boolean(s.canGoPrevious);
    // getProperty() turns this null into an error reply. stateChanged() puts the result straight
    // into a builder, so the names it passes must be among those above.
    return nullptr;
}

// Values are read from the hooks at the time of the request, not from `last`, so a client gets the
// current state even if no change has been signalled yet. A null return must come with `error`
// set.
GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                      GError** error, gpointer) {
    Service* svc = theService;
    if (!svc || svc->stopped) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The player is closing");
        return nullptr;
    }
    if (std::strcmp(interface, kRootInterface) == 0) {
        if (std::strcmp(name, "CanQuit") == 0 || std::strcmp(name, "CanRaise") == 0) return g_variant_new_boolean(TRUE);
        if (std::strcmp(name, "HasTrackList") == 0) return g_variant_new_boolean(FALSE);
        if (std::strcmp(name, "Identity") == 0) return g_variant_new_string("Voxtrellian");
        if (std::strcmp(name, "DesktopEntry") == 0) return g_variant_new_string("voxtrellian");
        if (std::strcmp(name, "SupportedUriSchemes") == 0) return stringArray({"file", "http", "https"});
        if (std::strcmp(name, "SupportedMimeTypes") == 0)
            return stringArray(std::vector<std::string>(std::begin(kMimeTypes), std::end(kMimeTypes)));
    } else {
        // Position is answered here and not in playerProperty(), because it moves all the time and
        // is left out of PropertiesChanged.
        if (std::strcmp(name, "Position") == 0) return g_variant_new_int64(svc->hooks.positionUs());
        if (std::strcmp(name, "Rate") == 0 || std::strcmp(name, "MinimumRate") == 0 ||
            std::strcmp(name, "MaximumRate") == 0)
            return g_variant_new_double(1.0);
        if (std::strcmp(name, "CanControl") == 0) return g_variant_new_boolean(TRUE);
        if (GVariant* v = playerProperty(svc->hooks.state(), name)) return v;
    }
    // Reached from both branches when no name matched.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
}

gboolean setProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
                     GError** error, gpointer) {
    Service* svc = theService;
    if (!svc || svc->stopped) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The player is closing");
        return FALSE;
    }
    if (std::strcmp(name, "Volume") == 0) {
        double v = g_variant_get_double(value);
        // Written as a negated test because each comparison with NaN is false; `v < 0` would let
        // NaN through. Values above 1 go to the hook as they are.
        if (!(v > 0)) v = 0;  // negative and NaN: silence, as the rules ask for below 0
        svc->hooks.setVolume(v);
        return TRUE;
    }
    // The rate is fixed at 1 (MinimumRate = MaximumRate), so a new one is ignored.
    if (std::strcmp(name, "Rate") == 0) return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", name);
    return FALSE;
}

// The flag is set before the hook runs, so a stateChanged() made from inside seekTo already sees
// it and signals Seeked.
void seekWithin(Service* svc, int64_t target) {
    svc->seekAsked = true;
    svc->hooks.seekTo(target);
}

// Handles both interfaces, whose method names do not overlap. Each path has to answer the
// invocation exactly once, or the caller is left waiting or answered twice.
void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer) {
    Service* svc = theService;
    if (!svc || svc->stopped) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "The player is closing");
        return;
    }
    // The methods without arguments, each of which maps to one action.
    static const struct {
        const char* name;
        Action action;
    } actions[] = {
        {"PlayPause", Action::PlayPause}, {"Play", Action::Play}, {"Pause", Action::Pause},
        {"Stop", Action::Stop},           {"Next", Action::Next}, {"Previous", Action::Previous},
        {"Raise", Action::Raise},         {"Quit", Action::Quit},
    };
    for (const auto& a : actions) {
        if (std::strcmp(method, a.name) != 0) continue;
        // Answer first: the caller is not kept waiting on what the command does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        svc->hooks.act(a.action);
        return;
    }
    if (std::strcmp(method, "Seek") == 0) {
        gint64 offset = 0;
        g_variant_get(params, "(x)", &offset);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const PlayerState s = svc->hooks.state();
        // The call has been answered by now, so a track that cannot seek simply ignores it.
        if (!s.canSeek) return;
        int64_t target = svc->hooks.positionUs();
        // Saturating: an offset near the int64 range must not wrap.
        if (offset > 0 && target > INT64_MAX - offset) target = INT64_MAX;
        else if (offset < 0 && target < INT64_MIN - offset) target = 0;
        else target += offset;
        // Going back past the start lands on it: at 10 s an offset of -15,000,000 gives
        // -5,000,000, so 0.
        if (target < 0) target = 0;
        // Going past the end means the next track: at 170 s of 180 s, an offset of 20 s gives 190
        // s. Landing exactly on the end is still a seek, and with an unknown length there is no
        // upper bound.
        if (s.lengthUs > 0 && target > s.lengthUs) svc->hooks.act(Action::Next);
        else seekWithin(svc, target);
        return;
    }
    // Unlike Seek, a position outside the track is not adjusted: 200 s in a track of 180 s does
    // nothing. The caller gets an ordinary empty answer either way.
    if (std::strcmp(method, "SetPosition") == 0) {
        const gchar* track = nullptr;
        gint64 position = 0;
        g_variant_get(params, "(&ox)", &track, &position);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const PlayerState s = svc->hooks.state();
        // A position meant for a track that is no longer open is dropped.
        if (!s.canSeek || s.trackId != track || position < 0 || (s.lengthUs > 0 && position > s.lengthUs)) return;
        seekWithin(svc, position);
        return;
    }
    if (std::strcmp(method, "OpenUri") == 0) {
        const gchar* uri = nullptr;
        g_variant_get(params, "(&s)", &uri);
        // Stays empty unless the URI is accepted, which is what the test below relies on.
        std::string location;
        if (g_str_has_prefix(uri, "file:")) {
            gchar* host = nullptr;
            gchar* path = g_filename_from_uri(uri, &host, nullptr);
            // A file on another machine is not ours to open.
            if (path && (!host || g_ascii_strcasecmp(host, "localhost") == 0)) location = path;
            g_free(path);
            g_free(host);
        } else if (g_ascii_strncasecmp(uri, "http://", 7) == 0 || g_ascii_strncasecmp(uri, "https://", 8) == 0) {
            location = uri;
        }
        // Here the answer waits for the checks, as a refused URI has to be reported to the caller;
        // the opening itself still comes after the answer.
        if (location.empty()) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "Only file, http and https URIs can be opened");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        svc->hooks.openUri(location);
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// Serves both objects. getProperty tells them apart by interface; the other two handlers go by
// name alone.
const GDBusInterfaceVTable kVTable = {methodCall, getProperty, setProperty, {}};

// Parsed once and kept for the whole run, as registrations of later services use it too.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// Undoes connected() in whatever state it got to: ids that are 0 were never registered. Without a
// connection it does nothing, so a stop after a lost name does not close twice.
void takeObjectsOff(Service* svc) {
    if (!svc->connection) return;
    if (svc->rootId) g_dbus_connection_unregister_object(svc->connection, svc->rootId);
    if (svc->playerId) g_dbus_connection_unregister_object(svc->connection, svc->playerId);
    svc->rootId = svc->playerId = 0;
    // Closing (without waiting) gives the name back, where releasing it
    // would wait for the bus's answer.
    g_dbus_connection_close(svc->connection, nullptr, nullptr, nullptr);
    // Drops only our reference; the close under way holds its own until it is done.
    g_object_unref(svc->connection);
    // Null also tells nameLost(), when the closing itself triggers it, that there is nothing more
    // to report.
    svc->connection = nullptr;
}

void nameAcquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* svc = static_cast<Service*>(data);
    if (svc->stopped || !svc->connection) return;
    svc->onBus = true;
    // Makes the call below record a baseline without signalling. `onBus` has to be set first, or
    // stateChanged() would return at once.
    svc->heard = false;
    stateChanged();  // what the bus hears from now on is measured from here
}

void nameLost(GDBusConnection*, const gchar*, gpointer data) {
    auto* svc = static_cast<Service*>(data);
    // Also called again once the connection taken off below has closed.
    if (svc->stopped || !svc->connection) return;
    // GDBus uses this one callback both for a name that was never granted and for one taken away
    // later; `onBus` tells which, and the log says so.
    const bool hadIt = svc->onBus;
    svc->onBus = false;
    if (hadIt)
        svc->hooks.log(std::string("lost the name ") + kBusName);
    else
        svc->hooks.log(std::string("another program holds ") + kBusName + "; desktop media controls are off");
    takeObjectsOff(svc);
}

// The service's own connection, not GLib's shared one: that one ends the
// process when the bus goes away, and whatever else of the process uses it
// would keep it pointed at a bus that has gone.
void connected(GObject*, GAsyncResult* result, gpointer data) {
    // Uses the service it was started for and not `theService`, which may point to a newer one if
    // the player stopped and started again while connecting.
    auto* svc = static_cast<Service*>(data);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (!connection) {
        // A stopped service has had its hooks cleared, so there is no log to write to.
        if (!svc->stopped)
            svc->hooks.log(std::string("the session bus could not be reached (") + error->message +
                           "); desktop media controls are off");
        g_error_free(error);
        return;
    }
    // Stopped while the connection was being made. stopService() found none to close then, so it
    // is closed here.
    if (svc->stopped) {
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
        return;
    }
    svc->connection = connection;
    svc->rootId = g_dbus_connection_register_object(connection, kObjectPath, introspection()->interfaces[0], &kVTable,
                                                    nullptr, nullptr, &error);
    // Tried only when the first registration worked, because a GError that is already set must not
    // be passed on to another call.
    if (svc->rootId)
        svc->playerId = g_dbus_connection_register_object(connection, kObjectPath, introspection()->interfaces[1],
                                                          &kVTable, nullptr, nullptr, &error);
    // Zero when either registration failed. An already registered root object is removed again by
    // takeObjectsOff().
    if (!svc->playerId) {
        svc->hooks.log(std::string("objects not registered: ") + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        takeObjectsOff(svc);
        return;
    }
    // The name comes last, so whoever sees it appear finds the objects in place. DO_NOT_QUEUE
    // makes a second instance hear of nameLost at once instead of waiting in line for the name.
    svc->ownerId = g_bus_own_name_on_connection(connection, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nameAcquired,
                                                nameLost, svc, nullptr);
}

// Uses up the builder, which g_variant_new ends; the caller must not clear it afterwards. The null
// at the end stands for an empty list of invalidated properties, since new values are always sent
// along. A failed emission is dropped, as there is no caller to tell.
void emitPropertiesChanged(Service* svc, GVariantBuilder* changed) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(svc->connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, changed, nullptr),
                                  &error);
    if (error) g_error_free(error);
}

}  // namespace

std::string locationUri(const std::string& location) {
    if (location.empty() || location[0] != '/') return location;
    gchar* uri = g_filename_to_uri(location.c_str(), nullptr, nullptr);
    if (!uri) return location;
    std::string out = uri;
    g_free(uri);
    return out;
}

// Started means only that connecting has begun. The rest happens in callbacks on the main loop,
// and a later failure, such as a name already taken, reaches the player through the log hook
// alone. After a stop it may be called again and makes a new Service.
StartResult startService(PlayerHooks hooks) {
    if (theService && !theService->stopped) return StartResult::AlreadyStarted;
    const std::string address = sessionBusAddress();
    if (address.empty()) return StartResult::NoSessionBus;
    // A stopped service stays allocated: GDBus may still hold its pointer
    // in callbacks queued before the stop.
    auto* svc = new Service();
    svc->hooks = std::move(hooks);
    theService = svc;
    g_dbus_connection_new_for_address(address.c_str(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, connected, svc);
    return StartResult::Started;
}

void stopService() {
    Service* svc = theService;
    if (!svc || svc->stopped) return;
    // Set before anything is taken down, so callbacks set off by the closing find it and return.
    svc->stopped = true;
    svc->onBus = false;
    takeObjectsOff(svc);
    // Releases whatever the hooks hold on to. From here on none may be called, which is why the
    // handlers test `stopped` first.
    svc->hooks = {};
}

bool serviceOnBus() { return theService && !theService->stopped && theService->onBus; }

// To be called after any change the desktop should see, and harmless when nothing changed. State,
// position and clock are read together, because the jump test below compares all three with the
// previous reading.
void stateChanged() {
    Service* svc = theService;
    if (!svc || svc->stopped || !svc->onBus || !svc->connection) return;
    PlayerState now = svc->hooks.state();
    const int64_t position = svc->hooks.positionUs();
    const int64_t clock = g_get_monotonic_time();
    // The first reading after gaining the name is only stored: there is nothing earlier to compare
    // it with, and clients can ask for the values themselves.
    if (!svc->heard) {
        svc->last = std::move(now);
        svc->lastPositionUs = position;
        svc->lastClockUs = clock;
        svc->heard = true;
        svc->seekAsked = false;
        return;
    }
    // Refers to the stored state itself, so `last` may be replaced only after the final
    // comparison.
    const PlayerState& was = svc->last;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    // Adds the new value only when it differs, and notes that there is something to send.
    auto add = [&](const char* name, bool differs) {
        if (!differs) return;
        g_variant_builder_add(&changed, "{sv}", name, playerProperty(now, name));
        any = true;
    };
    add("PlaybackStatus", now.status != was.status);
    // The metadata is one property, so a change in one of its parts sends the whole map again.
    add("Metadata", now.trackId != was.trackId || now.title != was.title || now.artists != was.artists ||
                        now.album != was.album || now.location != was.location || now.lengthUs != was.lengthUs);
    add("Volume", now.volume != was.volume);
    add("CanPlay", now.canPlay != was.canPlay);
    add("CanPause", now.canPause != was.canPause);
    add("CanSeek", now.canSeek != was.canSeek);
    add("CanGoNext", now.canGoNext != was.canGoNext);
    add("CanGoPrevious", now.canGoPrevious != was.canGoPrevious);
    // Both branches finish the builder: the signal consumes it, and an unused one has to be
    // cleared or its memory leaks.
    if (any) emitPropertiesChanged(svc, &changed);
    else g_variant_builder_clear(&changed);

    // Position is never signalled as it runs; a jump is.  Between two
    // reads a playing track moves by at most the elapsed time at the
    // fastest tempo, and a paused one not at all; anything else was a seek.
    bool seeked = svc->seekAsked;
    // Only readings of the same track can be compared; a new track is announced by its metadata.
    if (!seeked && !now.trackId.empty() && now.trackId == was.trackId) {
        const int64_t elapsed = clock - svc->lastClockUs;
        // Playing at both readings; otherwise no forward movement is granted beyond the slack.
        const bool ran = now.status == Status::Playing && was.status == Status::Playing;
        const int64_t ahead = position - svc->lastPositionUs;
        // After 2 s of playing up to 4 * 2,000,000 + 500,000 = 8,500,000 us ahead passes as
        // normal, so a move of 30 s is a jump. Backwards, anything over 500,000 us is one, playing
        // or not.
        seeked = ahead < -kSeekSlackUs || ahead > (ran ? 4 * elapsed : 0) + kSeekSlackUs;
    }
    if (seeked && !now.trackId.empty()) {
        GError* error = nullptr;
        // Sends the position just read, which may differ from the one the client asked for.
        g_dbus_connection_emit_signal(svc->connection, nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                      g_variant_new("(x)", gint64(position)), &error);
        if (error) g_error_free(error);
    }
    // Cleared even when no track was open and nothing was sent, so an old request cannot mark a
    // later change as a seek.
    svc->seekAsked = false;
    svc->last = std::move(now);
    svc->lastPositionUs = position;
    svc->lastClockUs = clock;
}

}  // namespace mpris
