// The player on the desktop's media controls: an MPRIS 2 service
// ("org.mpris.MediaPlayer2.voxtrellian" on the session bus, object
// /org/mpris/MediaPlayer2), which is how Linux desktops route the
// keyboard's media keys and show what plays.
//
// This module only speaks D-Bus.  What the player is doing comes from the
// hooks the caller installs, and what the bus asks for goes back through
// them; it knows nothing of the player's commands.
//
// Threads: every function here, and every hook, runs on the thread that
// iterates GLib's default main context.  In the player that is the GUI
// thread (GTK's loop runs that context, modal dialogs and pop-up menus
// included), so bus calls arrive there between other events and need no
// posting to be safe; tests iterate the context themselves.  Nothing here
// waits on the bus: the name is asked for asynchronously, and replies and
// signals are queued for GDBus's own worker to write.
//
// Units: times in microseconds (the bus's unit), volume as the player's
// own figure (1.0 = 100 %, above 1 when amplification is allowed).
// Errors: a method the player cannot carry out now is answered and
// ignored, as the MPRIS rules ask; bus failures go to the `log` hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mpris {

enum class Status { Stopped, Playing, Paused };

// What the bus is told about the player.  Compared whole to find what
// changed since the last signal.
struct PlayerState {
    Status status = Status::Stopped;
    // A D-Bus object path naming the open track; empty when none is open.
    // It changes whenever another track opens, even at the same place.
    std::string trackId;
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    // A local path (turned into a file:// URI here) or a URL.
    std::string location;
    int64_t lengthUs = 0;  // 0: not known (nothing open, live stream)
    double volume = 1.0;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool operator==(const PlayerState&) const = default;
};

enum class Action { PlayPause, Play, Pause, Stop, Next, Previous, Raise, Quit };

// The player's side.  Every hook must be set.  They run on the main
// context's thread, from inside a bus call: `act`, `seekTo` and `openUri`
// should post rather than open anything that waits for the user.
struct PlayerHooks {
    std::function<PlayerState()> state;
    std::function<int64_t()> positionUs;
    std::function<void(Action)> act;
    // A position inside the open track, already checked against its length.
    std::function<void(int64_t positionUs)> seekTo;
    // Any value from the bus (negative already raised to 0); the player
    // clamps to what it allows.
    std::function<void(double volume)> setVolume;
    // A local path (from a file:// URI) or an http/https URL.
    std::function<void(const std::string& location)> openUri;
    // One line for the log.
    std::function<void(const std::string& line)> log;
};

enum class StartResult { Started, NoSessionBus, AlreadyStarted };

// Connects to the session bus on a connection of its own, puts the objects
// on it and asks for the name, all without waiting: returns at once.
// NoSessionBus when the environment names no session bus (no
// DBUS_SESSION_BUS_ADDRESS, or "disabled:", and no $XDG_RUNTIME_DIR/bus):
// then nothing is tried, since GLib would otherwise start a bus of its own
// through dbus-launch.  A bus that is named but cannot be reached, or a
// name held by another program, is reported through `log` later.
StartResult startService(PlayerHooks hooks);
// Takes the objects off the bus, drops the hooks and closes the service's
// connection without waiting, which gives the name back.
void stopService();
// True from the moment the bus granted the name until stopService.
bool serviceOnBus();

// The player's state may have changed: reads it through the hooks and
// signals the properties that differ from what the bus last heard
// (PropertiesChanged), and Seeked when the position jumped rather than
// ran.  Cheap when nothing changed.
void stateChanged();

// The bus's URI form of a location: a file:// URI for a local path, the
// location itself otherwise.
std::string locationUri(const std::string& location);

}  // namespace mpris
