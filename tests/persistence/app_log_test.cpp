/*
 * Runs the logger against a temporary state folder and checks what it leaves on disk. The fixture
 * points XDG_STATE_HOME at that folder before a test and puts the variable back afterwards. Tests
 * drive the logger through startLogger, writeLog and stopLogger, then cut the file with lines()
 * and take the pieces apart with parseLine().
 */
#include "persistence/app_log.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

class AppLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before setenv below, which may invalidate the pointer getenv
        // returned. The optional stays empty when the variable was unset, so TearDown can tell
        // unset from empty.
        if (const char* old = std::getenv("XDG_STATE_HOME")) oldState_ = old;
        root = tempDir(std::string("log-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("XDG_STATE_HOME", root.c_str(), 1);
        log = root + "/Voxtrellian/voxtrellian.log";
    }
    void TearDown() override {
        // A failed ASSERT can leave a test with the logger still running, so it is stopped here;
        // after a test that stopped it already, this second stop must do no harm.
        stopLogger();
        oldState_ ? setenv("XDG_STATE_HOME", oldState_->c_str(), 1) : unsetenv("XDG_STATE_HOME");
    }

    // The log split at CR LF; a line without its CR LF ends up last.
    static std::vector<std::string> lines(const std::string& text) {
        // "a\r\nb" gives "a" and "b", while "a\r\n" gives "a" alone: start then equals the size
        // and no empty last entry is added.
        std::vector<std::string> out;
        size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        if (start < text.size()) out.push_back(text.substr(start));
        return out;
    }

    std::string root, log;

private:
    std::optional<std::string> oldState_;
};

// Splits "[YYYY-MM-DD hh:mm:ss] [CATEGORY] message"; false when the line has
// another shape.
bool parseLine(const std::string& line, std::string& category, std::string& message) {
    // A '0' here stands for one digit and other characters for themselves, so the shape is checked
    // but not the date: month 99 would pass.
    const std::string stamp = "[0000-00-00 00:00:00] [";
    if (line.size() < stamp.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == '0' ? !digit : line[i] != stamp[i]) return false;
    }
    // The search starts after the stamp, so the first "] " ends the category and the message may
    // contain another one. A hit right at the stamp's end means an empty category.
    const size_t close = line.find("] ", stamp.size());
    if (close == std::string::npos || close == stamp.size()) return false;
    category = line.substr(stamp.size(), close - stamp.size());
    message = line.substr(close + 2);
    return message.find_first_of("\r\n") == std::string::npos;
}

TEST_F(AppLog, OneRunWritesAStartAndAStopLine) {
    writeLog("EARLY", "before the start");  // dropped: not started yet
    startLogger();
    stopLogger();
    writeLog("LATE", "after the stop");     // dropped too

    EXPECT_EQ(logFilePath(), log);
    const auto got = lines(readFile(log));
    ASSERT_EQ(got.size(), 2u) << readFile(log);
    std::string category, message;
    ASSERT_TRUE(parseLine(got[0], category, message)) << got[0];
    EXPECT_EQ(category, "INIT");
    EXPECT_EQ(message, "Voxtrellian logger started");
    ASSERT_TRUE(parseLine(got[1], category, message)) << got[1];
    EXPECT_EQ(category, "EXIT");
    EXPECT_EQ(message, "Voxtrellian logger stopped");

    // A second run appends to the same file.
    startLogger();
    stopLogger();
    EXPECT_EQ(lines(readFile(log)).size(), 4u);
}

TEST_F(AppLog, RotatesFromOneMebibyte) {
    // The limit itself rotates: 1048576 bytes is one mebibyte, and one byte less still appends.
    const struct { size_t size; bool rotated; } cases[] = {{1048575, false}, {1048576, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        fs::create_directories(root + "/Voxtrellian");
        const std::string previous(c.size, 'x');
        writeFile(log, previous);
        writeFile(log + ".old", "an older log");

        startLogger();  // the INIT line goes to a fresh file or after the old text
        // Read while the logger runs: the INIT line must already be on disk, and the EXIT line
        // must not be there yet, or the count of one below fails.
        std::string text = readFile(log);
        const std::string old = readFile(log + ".old");
        stopLogger();

        if (c.rotated) {
            EXPECT_EQ(old, previous);
        } else {
            EXPECT_EQ(old, "an older log");
            ASSERT_EQ(text.compare(0, c.size, previous), 0);
            text.erase(0, c.size);
        }
        const auto added = lines(text);
        ASSERT_EQ(added.size(), 1u);
        std::string category, message;
        EXPECT_TRUE(parseLine(added[0], category, message) && category == "INIT") << added[0];
    }
}

TEST_F(AppLog, TheLogAndItsFolderAreTheUsersAlone) {
    // With this mask, files and folders created with the usual modes would end up 0644 and 0755,
    // so the logger must ask for tighter ones itself.
    const mode_t oldMask = umask(022);
    startLogger();
    stopLogger();
    umask(oldMask);
    EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(root + "/Voxtrellian").permissions(), fs::perms(0700));
}

TEST_F(AppLog, AnUnwritableFolderLogsNothingAndFailsNothing) {
    // A file where the folder should be: even root cannot create it.
    writeFile(root + "/blocked", "");
    setenv("XDG_STATE_HOME", (root + "/blocked").c_str(), 1);
    startLogger();
    writeLog("TEST", "nowhere to go");
    stopLogger();
    EXPECT_FALSE(fs::exists(root + "/blocked/Voxtrellian"));
    EXPECT_EQ(readFile(root + "/blocked"), "");
}

TEST_F(AppLog, LinesFromManyThreadsStayWhole) {
    startLogger();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 250; ++i) writeLog("T" + std::string(1, char('A' + t)), "line " + std::to_string(i));
        });
    // Joined before the stop, because a line written after it is dropped and would be missing from
    // the count.
    for (auto& w : writers) w.join();
    stopLogger();

    const auto got = lines(readFile(log));
    // 4 writers with 250 lines each, plus the INIT and EXIT lines.
    ASSERT_EQ(got.size(), 1002u);
    std::map<std::string, int> perWriter;
    for (const auto& l : got) {
        std::string category, message;
        ASSERT_TRUE(parseLine(l, category, message)) << l;
        ++perWriter[category];
    }
    for (const char* w : {"TA", "TB", "TC", "TD"}) EXPECT_EQ(perWriter[w], 250) << w;
}

}  // namespace
