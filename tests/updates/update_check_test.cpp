/*
 * Feeds hand-built release JSON to the update check and compares what comes back: whether an
 * update is offered, which files are picked for a machine, which error text is given and how the
 * question to the user reads. Two small builders put the JSON together as text, and tables of
 * cases run through them without any network.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>

namespace {

using namespace updates;

// Joins the text without escaping, so a name must hold no quotes or backslashes. The two addresses
// use different hosts, which lets a test tell the download address from the API one.
std::string asset(const std::string& name) {
    return "{\"url\":\"https://api.example/1\",\"name\":\"" + name +
           "\",\"browser_download_url\":\"https://dl.example/" + name + "\",\"size\":10}";
}

// `assets` is a comma-joined list of asset() results, or empty for a release without files.
// `notes` goes in as JSON source, so a line break is written as an escape sequence with doubled
// backslashes in the C++ literal.
std::string release(const std::string& tag, const std::string& notes, const std::string& assets) {
    return "{\"tag_name\":\"" + tag + "\",\"name\":\"Release {1}\",\"body\":\"" + notes + "\",\"assets\":[" + assets +
           "]}";
}

const std::string kLinuxAssets =
    asset("Voxtrellian-2.0-linux-x86_64.tar.gz") + "," + asset("SHA256SUMS");

// Versions and revisions are only compared for equality: a newer and an
// older release are both offered, the same one is not.
TEST(UpdateCheck, AReleaseThatDiffersFromThisBuildIsOffered) {
    struct Case {
        const char* name;
        std::string notes, tag;
        bool available;
        std::string version, commit;
    } cases[] = {
        {"same revision, no version line", "Built from commit abc1234def\\r\\nFixes", "v9.9.9", false, "9.9.9",
         "abc1234def"},
        {"other revision wins over an equal version", "**Version:** 1.0.8\\r\\ncommit 0123456", "v1.0.8", true,
         "1.0.8", "0123456"},
        {"same tag with a leading v", "Fixes", "v1.0.8", false, "1.0.8", ""},
        {"same tag with a leading V", "Fixes", "V1.0.8", false, "1.0.8", ""},
        {"newer tag", "Fixes", "v1.0.9", true, "1.0.9", ""},
        {"older tag", "Fixes", "v1.0.7", true, "1.0.7", ""},
        {"bold version line beats the tag", "**Version:** 1.0.8 (stable)", "release-42", false, "1.0.8", ""},
        {"upper-case hex is no revision", "commit ABCDEF1", "v1.0.8", false, "1.0.8", ""},
    };
    for (const Case& c : cases) {
        // The second entry has its own tag and revision, so a result read from it instead of the
        // first would show 0.1 or 9999999.
        const std::string feed = "[" + release(c.tag, c.notes, kLinuxAssets) + "," +
                                 release("v0.1", "commit 9999999", kLinuxAssets) + "]";
        // The running build is revision abc1234 of version 1.0.8. In the first case the notes name
        // abc1234def, which begins with abc1234 and counts as the same revision, so nothing is
        // offered although 9.9.9 differs from 1.0.8.
        UpdateCheckResult r = readReleaseFeed(feed, true, "abc1234", "1.0.8");
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.updateAvailable, c.available) << c.name;
        EXPECT_EQ(r.latestVersion, c.version) << c.name;
        EXPECT_EQ(r.latestCommit, c.commit) << c.name;
    }
}

TEST(UpdateCheck, FeedsThatSayNothingUsableAreErrors) {
    struct Case {
        const char* name;
        std::string feed;
        bool needFiles;
        const char* error;
    } cases[] = {
        {"no answer", "", true, kNoConnectionText},
        {"an error page", "{\"message\":\"Not Found\"}", true, kNoReleasesText},
        {"no releases", "[]", true, kNoReleasesText},
        {"only Windows and macOS files",
         "[" + release("v2", "", asset("Voxtrellian-Setup-2.exe") + "," + asset("Voxtrellian-2-win64.zip") + "," +
                                     asset("Voxtrellian-2-macos.tar.gz") + "," + asset("SHA256SUMS")) + "]",
         true, kNoLinuxDownloadText},
        {"an archive without a checksum list", "[" + release("v2", "", asset("Voxtrellian-2-linux.tar.gz")) + "]", true,
         kNoLinuxDownloadText},
        {"an installed copy needs no files", "[" + release("v2", "", "") + "]", false, ""},
    };
    // Only the last case passes false for `needFiles`; its release has no assets at all and still
    // gives no error.
    for (const Case& c : cases) EXPECT_EQ(readReleaseFeed(c.feed, c.needFiles, "abc1234", "1.0.8").error, c.error) << c.name;
}

TEST(UpdateCheck, TheLinuxArchiveForThisMachineIsChosen) {
    struct Case {
        const char* name;
        std::string assets;
        std::string machine;
        std::string archive;  // "" when none
    } cases[] = {
        {"this machine's of several",
         asset("vox-2-linux-aarch64.tar.gz") + "," + asset("vox-2-linux-x86_64.tar.gz") + "," + asset("SHA256SUMS"),
         "x86_64", "vox-2-linux-x86_64.tar.gz"},
        {"the first when none names the machine", asset("vox-2-linux.tar.gz") + "," + asset("vox-2-linux-b.tar.gz"),
         "riscv64", "vox-2-linux.tar.gz"},
        {"names compared in lower case", asset("Vox-2-LINUX-X86_64.TAR.GZ"), "x86_64", "Vox-2-LINUX-X86_64.TAR.GZ"},
        {"Windows words skip an archive", asset("vox-2-linux-win64.tar.gz") + "," + asset("vox-2-linux-darwin.tar.gz"),
         "x86_64", ""},
        {"a zip or a bare binary is not installed", asset("vox-2-linux.zip") + "," + asset("vox-linux"), "x86_64", ""},
    };
    for (const Case& c : cases) {
        // In the first case the aarch64 archive is listed before the x86_64 one, so picking by
        // position would fail. For riscv64 neither name fits and the first archive is expected.
        ReleaseFiles f = chooseReleaseFiles(release("v2", "", c.assets), c.machine);
        EXPECT_EQ(f.archiveName, c.archive) << c.name;
        EXPECT_EQ(f.archiveUrl, c.archive.empty() ? "" : "https://dl.example/" + c.archive) << c.name;
    }
    ReleaseFiles f = chooseReleaseFiles(release("v2", "", kLinuxAssets), "x86_64");
    EXPECT_EQ(f.checksumsUrl, "https://dl.example/SHA256SUMS");
    // A download address that is not http(s) is never followed.
    const std::string local =
        "{\"name\":\"vox-linux.tar.gz\",\"browser_download_url\":\"file:///etc/passwd\"}";
    EXPECT_EQ(chooseReleaseFiles(release("v2", "", local), "x86_64").archiveUrl, "");
}

TEST(UpdateCheck, TheQuestionNamesBothVersions) {
    UpdateCheckResult r;
    r.latestVersion = "2.0";
    r.latestCommit = "0123456789";
    const std::string q = updateQuestion(r);
    // The revision 0123456789 is cut to its first 7 digits. The current version and revision come
    // from the build itself, so a new version number does not break the test.
    EXPECT_EQ(q, "A new version of Voxtrellian is available!\n\nCurrent version: " + runningVersion() + " (" +
                     buildCommit() + ")\nLatest version: 2.0 (0123456)\n\nDo you want to download and install the update?");
    EXPECT_EQ(buildCommit().size(), 7u);
}

}  // namespace
