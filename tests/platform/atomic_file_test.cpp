/*
 * Exercises writeFileAtomically and removeStaleTemporaryFiles on real files in scratch folders.
 * The first test writes through chained, dangling and looping links, then checks the links, their
 * targets and the permission bits. The second lays out files from a table of names and ages, runs
 * one clean-up and compares the disk with the table. Process-wide state matters to both: the first
 * changes the umask, the second needs pids known to be dead or alive.
 */
#include "platform/atomic_file.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits, so a regular file with st_mode 0100644 gives 0644.
    return st.st_mode & 0777;
}

// The pid of a process that has come and gone.
pid_t finishedPid() {
    pid_t pid = fork();
    // _exit keeps the child from running the test program's exit handlers or flushing its copied
    // buffers.
    if (pid == 0) _exit(0);
    // Until it is reaped, the child is a zombie and its pid still counts as existing.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(AtomicFile, WritesThroughLinksAndMakesNewFilesPrivate) {
    const std::string dir = tempDir("atomic-links");
    // Under this umask a file created with 0666 would end up 0644, so the 0600 expected below
    // can't come from the mask.
    const mode_t oldMask = umask(022);
    fs::create_directories(dir + "/dotfiles/vox");
    fs::create_directories(dir + "/config");
    writeFile(dir + "/dotfiles/vox/settings.ini", "old");
    fs::permissions(dir + "/dotfiles/vox/settings.ini", fs::perms(0644));
    // A relative link to a relative link, as dotfile managers make them.
    fs::create_symlink("../dotfiles/vox/settings.ini", dir + "/config/middle.ini");
    // Each target is relative to the folder holding the link: Voxtrellian.ini leads to
    // config/middle.ini, and from there to dotfiles/vox/settings.ini.
    fs::create_symlink("middle.ini", dir + "/config/Voxtrellian.ini");
    fs::create_symlink("../dotfiles/vox/not-yet.ini", dir + "/config/dangling.ini");

    ASSERT_TRUE(writeFileAtomically(dir + "/config/Voxtrellian.ini", "new"));
    ASSERT_TRUE(writeFileAtomically(dir + "/config/dangling.ini", "first"));
    ASSERT_TRUE(writeFileAtomically(dir + "/config/plain.ini", "plain"));
    umask(oldMask);

    EXPECT_TRUE(fs::is_symlink(dir + "/config/Voxtrellian.ini"));
    EXPECT_TRUE(fs::is_symlink(dir + "/config/middle.ini"));
    EXPECT_TRUE(fs::is_symlink(dir + "/config/dangling.ini"));
    EXPECT_EQ(readFile(dir + "/dotfiles/vox/settings.ini"), "new");
    EXPECT_EQ(readFile(dir + "/dotfiles/vox/not-yet.ini"), "first");
    EXPECT_EQ(modeOf(dir + "/dotfiles/vox/settings.ini"), 0644u);  // an existing file keeps its mode
    EXPECT_EQ(modeOf(dir + "/dotfiles/vox/not-yet.ini"), 0600u);
    EXPECT_EQ(modeOf(dir + "/config/plain.ini"), 0600u);
    // Just settings.ini and not-yet.ini: a third entry would be a temporary file left beside the
    // targets.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/dotfiles/vox"), fs::directory_iterator()), 2);

    // A link to itself never resolves to a file, so the write has to fail and leave the link
    // alone.
    fs::create_symlink("loop.ini", dir + "/config/loop.ini");
    EXPECT_FALSE(writeFileAtomically(dir + "/config/loop.ini", "x"));
    EXPECT_TRUE(fs::is_symlink(dir + "/config/loop.ini"));
}

TEST(AtomicFile, OnlyStaleTemporaryFilesAreRemoved) {
    const std::string dir = tempDir("atomic-stale");
    const std::string path = dir + "/Voxtrellian.ini";
    const std::string gone = std::to_string(finishedPid());
    // The parent stands in for another live process that may be writing.
    const std::string running = std::to_string(getppid());
    const std::string self = std::to_string(getpid());
    const struct { std::string name; bool old; bool removed; } cases[] = {
        {"Voxtrellian.ini.tmp" + gone + "-0", false, true},
        {"Voxtrellian.ini.tmp" + gone + "-17", true, true},
        {"Voxtrellian.ini.tmp" + running + "-3", false, false},  // being written right now
        {"Voxtrellian.ini.tmp" + running + "-4", true, true},    // untouched for an hour
        {"Voxtrellian.ini.tmp" + self + "-0", false, false},
        {"Voxtrellian.ini", false, false},
        {"Voxtrellian.ini.bak", true, false},
        {"Voxtrellian.ini.tmp" + gone, true, false},
        {"Voxtrellian.ini.tmpx" + gone + "-0", true, false},
        {"Other.ini.tmp" + gone + "-0", true, false},
        {"Voxtrellian.db.tmp" + gone + "-0", true, false},
    };
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        writeFile(dir + "/" + c.name, "x");
        if (c.old) fs::last_write_time(dir + "/" + c.name, anHourAgo);
    }
    // The three are both files of the finished pid and the hour-old one of the running pid.
    EXPECT_EQ(removeStaleTemporaryFiles(path), 3);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir + "/" + c.name), !c.removed) << c.name;
}

}  // namespace
