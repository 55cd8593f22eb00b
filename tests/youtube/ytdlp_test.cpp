// Finding yt-dlp and running it with an argument vector.  A small shell
// script stands in for yt-dlp: it prints each argument it got on a line of
// its own, so what reaches the program can be read back exactly.
#include "youtube/ytdlp.h"

#include "support/fixtures.h"
#include "youtube_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace youtube;

using YtdlpFixture = youtubetest::StandInFolders;
using youtubetest::writeScript;

TEST_F(YtdlpFixture, PrivateCopyWinsOverPathAndNothingFoundLeavesItEmpty) {
    EXPECT_EQ(locateYtdlp(), "");
    EXPECT_FALSE(isYtdlpAvailable());
    EXPECT_EQ(runYtdlp({"--version"}).end, ChildEnd::NotStarted);

    writeScript(root + "/bin/yt-dlp", "echo path\n");
    EXPECT_EQ(locateYtdlp(), root + "/bin/yt-dlp");
    writeScript(privateYtdlpPath(), "echo private\n");
    EXPECT_EQ(locateYtdlp(), privateYtdlpPath());
    EXPECT_EQ(runYtdlp({}).output, "private\n");

    // A file that is not executable is not a candidate.
    ::chmod(privateYtdlpPath().c_str(), 0644);
    EXPECT_EQ(locateYtdlp(), root + "/bin/yt-dlp");
}

TEST_F(YtdlpFixture, HostileQueryReachesYtdlpAsOneSanitisedArgument) {
    writeScript(root + "/bin/yt-dlp", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    locateYtdlp();
    const std::string query = "a \"b\" ; $(touch pwned) `id` & c|d <e> 50% ^\nnext été";
    const ChildResult r = runYtdlp({"--flat-playlist", "ytsearch25:" + sanitizeYtdlpArgument(query)});
    ASSERT_TRUE(r.succeeded()) << r.error;
    EXPECT_EQ(r.output, "[--flat-playlist]\n[ytsearch25:a b ; $(touch pwned) `id`  cd e 50 \nnext été]\n");
    struct stat st {};
    EXPECT_NE(::stat("pwned", &st), 0);
}

TEST_F(YtdlpFixture, HungYtdlpIsEndedAtItsLimitAndErrorsAreCaptured) {
    writeScript(root + "/bin/yt-dlp", "echo 'ERROR: broken' >&2\nexec /bin/sleep 60\n");
    locateYtdlp();
    const ChildResult r = runYtdlp({}, nullptr, 300);
    EXPECT_EQ(r.end, ChildEnd::TimedOut);
    EXPECT_EQ(r.output, "ERROR: broken\n");
}

TEST(SanitizeYtdlpArgument, RemovesOnlyTheShellMetacharactersOfTheOldCommandLine) {
    EXPECT_EQ(sanitizeYtdlpArgument("\"%&<>^|"), "");
    EXPECT_EQ(sanitizeYtdlpArgument("dQw4w9WgXcQ-_ ;'$()"), "dQw4w9WgXcQ-_ ;'$()");
}
