// The floors of src/: a folder includes its own headers and those of
// folders on lower floors, never one beside it or above it.  Every
// #include "folder/..." line of every source is read and held against the
// table below; a new folder needs a row before it builds green.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bottom up.  A folder may include any folder on a lower floor.
const std::vector<std::vector<std::string>> kFloors = {
    // Linux adapters: paths, the instance socket, the keyring, key grabs,
    // MPRIS, desktop files, the process runner.  The text catalog built
    // from po/.
    {"platform", "po"},
    // The audio library layer; what every feature speaks through: the UI
    // host and its queue, background tasks, translate(), text formats and
    // the command numbers.
    {"audiolib", "shell"},
    {"speech", "net"},
    // Settings, the database store, the log.
    {"persistence"},
    // What plays: tempo processors and own effects; the libmpv video
    // player.
    {"audio", "video"},
    // The engine, the playlist and the playback session.
    {"playback"},
    {"radio", "podcasts", "youtube", "updates", "startup"},
    {"scheduler"},
    // The window module and the programs.
    {"app", "player", "launcher", "tools"},
};

// Only the window module may see the toolkit.
const std::set<std::string> kToolkitFolders = {"app"};

std::map<std::string, int> floorOf() {
    std::map<std::string, int> out;
    for (size_t i = 0; i < kFloors.size(); ++i)
        for (const std::string& folder : kFloors[i]) out[folder] = int(i);
    return out;
}

struct Include {
    std::string file;  // relative to src/
    int line;
    std::string folder, target;  // "app", "playback/engine.h"
};

// The #include lines of every source under src/, quoted and angled.
void readIncludes(std::vector<Include>& quoted, std::vector<Include>& angled) {
    const fs::path src = fs::path(VOX_SOURCE_DIR) / "src";
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string rel = fs::relative(entry.path(), src).generic_string();
        std::ifstream in(entry.path());
        std::string text;
        for (int n = 1; std::getline(in, text); ++n) {
            std::smatch m;
            if (!std::regex_search(text, m, include)) continue;
            Include inc{rel, n, rel.substr(0, rel.find('/')), m[2]};
            (m[1] == "\"" ? quoted : angled).push_back(inc);
        }
    }
}

}  // namespace

TEST(Layers, EveryFolderOfSrcHasAFloor) {
    const std::map<std::string, int> floors = floorOf();
    for (const auto& entry : fs::directory_iterator(fs::path(VOX_SOURCE_DIR) / "src")) {
        if (!entry.is_directory()) continue;
        const std::string folder = entry.path().filename().string();
        EXPECT_TRUE(floors.count(folder)) << "src/" << folder << "/ has no floor in tests/layers/layers_test.cpp";
    }
    size_t named = 0;
    for (const auto& floor : kFloors) named += floor.size();
    EXPECT_EQ(floors.size(), named) << "a folder is on two floors";
}

TEST(Layers, NoIncludeGoesSidewaysOrUp) {
    const std::map<std::string, int> floors = floorOf();
    std::vector<Include> quoted, angled;
    readIncludes(quoted, angled);
    ASSERT_GT(quoted.size(), 100u) << "the sources were not found under " << VOX_SOURCE_DIR;
    for (const Include& inc : quoted) {
        const size_t slash = inc.target.find('/');
        if (slash == std::string::npos) continue;  // beside the file, or generated
        const std::string to = inc.target.substr(0, slash);
        if (to == inc.folder) continue;
        const auto from = floors.find(inc.folder), target = floors.find(to);
        if (from == floors.end()) continue;  // reported by EveryFolderOfSrcHasAFloor
        if (target == floors.end()) {
            ADD_FAILURE() << inc.file << ":" << inc.line << " includes \"" << inc.target << "\" of a folder with no floor";
            continue;
        }
        EXPECT_LT(target->second, from->second)
            << inc.file << ":" << inc.line << " includes \"" << inc.target << "\": " << inc.folder << "/ is on floor "
            << from->second << ", " << to << "/ on floor " << target->second
            << (target->second == from->second ? " beside it" : " above it");
    }
}

TEST(Layers, OnlyTheWindowModuleSeesTheToolkit) {
    std::vector<Include> quoted, angled;
    readIncludes(quoted, angled);
    for (const Include& inc : angled) {
        const bool toolkit = inc.target.rfind("wx/", 0) == 0 || inc.target.rfind("gtk/", 0) == 0 ||
                             inc.target.rfind("gdk/", 0) == 0 || inc.target.rfind("atk/", 0) == 0;
        if (!toolkit) continue;
        EXPECT_TRUE(kToolkitFolders.count(inc.folder))
            << inc.file << ":" << inc.line << " includes <" << inc.target << "> outside the window module";
    }
}
