// What a start of the player settles before any toolkit: its command line
// and whether it is the player or hands its files to the running one.  The
// small launcher and the player itself share it.
#pragma once

#include "platform/single_instance.h"

#include <string>
#include <vector>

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
