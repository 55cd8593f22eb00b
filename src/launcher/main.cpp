// `voxtrellian`: the program users and file managers start.  It only reads
// the command line and the settings, takes the instance lock or hands the
// files to the running player, and then becomes the player by executing
// `voxtrellian-player` beside it.  A start that only hands files over so
// never maps the toolkit and the codec libraries (some 180 shared objects).
#include "persistence/app_log.h"
#include "persistence/settings_store.h"
#include "platform/single_instance.h"
#include "startup/start_up.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv) {
    startLogger();
    StartArguments args = parseStartArguments(argc, argv);
    if (!args.settingsPath.empty()) useSettingsPath(args.settingsPath);
    SingleInstance instance(instanceDirectory());
    // The player accepts the waiting connections once it runs: serving
    // here would take files that the exec then loses.
    if (!settleInstance(instance, args.files, false)) {
        stopLogger();
        return 0;
    }
    std::string kept = instance.listening() ? instance.keepAcrossExec() : "";
    setenv("VOX_INSTANCE_FDS", kept.empty() ? "alone" : kept.c_str(), 1);
    std::error_code ec;
    std::string player = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string() + "/voxtrellian-player";
    stopLogger();
    execv(player.c_str(), argv);
    std::fprintf(stderr, "voxtrellian: cannot start %s: %s\n", player.c_str(), std::strerror(errno));
    writeLog("INIT", "Cannot start " + player + ": " + std::strerror(errno));
    return 1;
}
