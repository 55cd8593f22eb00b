// What a start of the player settles before any toolkit: its command line
// and whether it is the player or hands its files to the running one.  The
// small launcher and the player itself share it.
#pragma once

#include "platform/single_instance.h"

#include <memory>
#include <string>
#include <vector>

class PendingUiHost;

struct StartArguments {
    std::vector<std::string> files;  // existing paths, absolute, in order
    std::vector<std::string> missing;  // named on the command line, not there
    std::string settingsPath;        // --settings FILE
    std::string speechLogPath;       // --speech-log FILE
};

StartArguments parseStartArguments(int argc, char** argv);

// Reads "AllowMultipleInstances" (the settings path must be set first) and
// settles `instance`'s role, logging a fallback socket or a player that
// does not answer.  False when the files were handed over (or, without
// files, a player runs): the process should just exit.  `serveNow` as for
// SingleInstance::start.
bool settleInstance(SingleInstance& instance, const std::vector<std::string>& files, bool serveNow);

// What the player settled before its window exists.  The toolkit and the
// window live in a module (`kWindowModule`, beside the player) that the
// player loads only once the first track plays: GTK and wx are a good part
// of the shared objects a start maps.
struct PlayerStart {
    std::vector<std::string> missing;  // named on the command line, not there
    std::unique_ptr<SingleInstance> instance;
    bool audioUp = false;  // false: the audio output could not start
    // The host installed until the window's own takes over from it.
    PendingUiHost* pendingHost = nullptr;
};

inline constexpr const char* kWindowModule = "libvoxtrellian-ui.so";
// The module's entry, found by this name: builds the window and runs the
// event loop until the player quits; returns the exit status.  GUI (main)
// thread.  `start` outlives the call.
inline constexpr const char* kWindowEntry = "voxtrellianRunWindow";
using RunWindowFn = int (*)(int argc, char** argv, PlayerStart& start);
