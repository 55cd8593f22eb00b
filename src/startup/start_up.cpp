/*
 * Sorts the command line into files that exist, names that do not, and two option paths, then lets
 * SingleInstance decide whether this process goes on as the player. Only a hand-over makes
 * settleInstance return false.
 */
#include "startup/start_up.h"

#include "persistence/app_log.h"
#include "persistence/ini_file.h"
#include "persistence/settings_store.h"

#include <filesystem>

StartArguments parseStartArguments(int argc, char** argv) {
    StartArguments a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Given as the last argument, without a value, the option falls through to the file test
        // below.
        if (arg == "--speech-log" && i + 1 < argc) {
            a.speechLogPath = argv[++i];
            continue;
        }
        if (arg == "--settings" && i + 1 < argc) {
            a.settingsPath = argv[++i];
            continue;
        }
        // With the error code, a path that cannot be examined counts as not there instead of
        // throwing. Absent names holding "://" or starting with "--" are dropped, not reported as
        // missing.
        std::error_code ec;
        if (std::filesystem::exists(arg, ec)) a.files.push_back(std::filesystem::absolute(arg).lexically_normal().string());
        else if (arg.rfind("--", 0) != 0 && arg.find("://") == std::string::npos) a.missing.push_back(arg);
    }
    return a;
}

bool settleInstance(SingleInstance& instance, const std::vector<std::string>& files, bool serveNow) {
    bool allowMultiple = IniFile::load(settingsPath()).getInt("Playback", "AllowMultipleInstances", 0) != 0;
    switch (instance.start(files, allowMultiple, std::chrono::seconds(5), serveNow)) {
        case SingleInstance::Role::HandedOver: return false;
        case SingleInstance::Role::Primary:
            if (std::string name = instance.socketName(); !instance.listening())
                writeLog("INIT", "Cannot listen on " + name + "; files of later starts open their own player");
            else if (name[0] == '@')
                writeLog("INIT", "No socket possible in " + instanceDirectory() + "; listening on abstract socket " + name);
            break;
        case SingleInstance::Role::Alone: writeLog("INIT", "Running player does not answer; starting another"); break;
    }
    return true;
}
