/*
 * Takes an update through its steps with real files: checksum lists, progress text, the download
 * from a loopback server, unpacking of archives made by the tar program, and the shell script that
 * swaps the program. The download and unpack tests look at what is left on disk as well as at the
 * returned outcome, since a refused or cancelled update must leave nothing behind. The script
 * tests run the generated script under /bin/sh against real process ids, so its check for a living
 * player is exercised too.
 */
#include "updates/update_package.h"

#include "platform/child_process.h"
#include "support/fixtures.h"
#include "support/icy_server.h"
#include "updates/release_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace updates;
using testsupport::HttpReply;
using testsupport::IcyServer;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

TEST(UpdateChecksum, DigestsAndListsAgree) {
    const std::string dir = tempDir("update-sha");
    writeFile(dir + "/abc", "abc");
    // This is the well-known SHA-256 test vector for the three bytes "abc". A file that is missing
    // gives an empty digest.
    EXPECT_EQ(sha256OfFile(dir + "/abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256OfFile(dir + "/missing"), "");

    const std::string a(64, 'a'), b(64, 'b'), upper(64, 'C');
    // The list mixes the forms a lookup accepts: two spaces before the name, a space and "*" with
    // a folder and a CRLF ending, and upper-case hex, which comes back in lower case. The last
    // line has only 63 digits and yields no checksum.
    const std::string list = a + "  vox-linux.tar.gz\n" + b + " *dist/vox-other.tar.gz\r\n" + upper +
                             "  upper.tar.gz\nnot a line\n" + std::string(63, 'd') + "  short.tar.gz\n";
    EXPECT_EQ(checksumFor(list, "vox-linux.tar.gz"), a);
    EXPECT_EQ(checksumFor(list, "vox-other.tar.gz"), b);
    EXPECT_EQ(checksumFor(list, "upper.tar.gz"), std::string(64, 'c'));
    EXPECT_EQ(checksumFor(list, "short.tar.gz"), "");
    // Names must match whole: this one is only the beginning of a listed name.
    EXPECT_EQ(checksumFor(list, "vox-linux.tar"), "");
    // The right length is not enough; "z" is no hex digit.
    EXPECT_EQ(checksumFor(std::string(64, 'z') + "  z.tar.gz\n", "z.tar.gz"), "");
}

TEST(UpdateProgressText, ShowsMegabytesAndPercent) {
    EXPECT_EQ(progressText(0, 0), "Downloading: 0.0 MB / 0.0 MB (0%)");
    // 3 * 1048576 / 2 is 1572864 bytes, which is 1.5 MB at 1048576 bytes each. A total of 0 has to
    // show 0% instead of being divided by.
    EXPECT_EQ(progressText(3 * 1048576 / 2, 0), "Downloading: 1.5 MB / 0.0 MB (0%)");
    EXPECT_EQ(progressText(1048576, 4 * 1048576), "Downloading: 1.0 MB / 4.0 MB (25%)");
    // 5 of 4 would be 125%, so the result is capped at 100.
    EXPECT_EQ(progressPercent(5, 4), 100);
}

// Gives each test a folder named after it, with `stage` for the files to be packed and `program`
// for an installed copy with an old launcher. `into` lies inside `program` and is not created
// here, so a test can take its absence as proof that no unpacked file stayed.
class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempDir("update-unpack-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        stage = root + "/stage";
        program = root + "/program";
        into = program + "/update_temp";
        fs::create_directories(stage);
        fs::create_directories(program);
        writeFile(program + "/voxtrellian", "old launcher");
    }
    // Everything under the program folder, as "path=content" lines.
    std::string programFiles() {
        // The walk covers all of `root` except what lies under `stage`, and lists paths without
        // contents. symlink_status does not follow links, so a link to a folder is listed like a
        // file instead of being skipped as a directory.
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!fs::is_directory(e.symlink_status()) && e.path().string().rfind(stage, 0) != 0)
                out += e.path().string() + "\n";
        return out;
    }
    std::string root, stage, program, into;
};

// Archives as GNU tar writes them in each of its formats (long names come
// as GNU long-name members or pax headers).
TEST_F(UnpackTest, AReleaseIsUnpackedWithItsModes) {
    const std::string longDir = std::string(120, 'd');
    for (const char* format : {"gnu", "pax", "ustar"}) {
        SCOPED_TRACE(format);
        fs::remove_all(stage);
        const std::string top = stage + "/Voxtrellian-2.0-linux-x86_64";
        fs::create_directories(top + "/docs");
        writeFile(top + "/voxtrellian", "#!/bin/sh\necho new\n");
        fs::permissions(top + "/voxtrellian", fs::perms(0755));
        // 70000 bytes fill 136 tar blocks of 512 bytes and 368 bytes of one more, so the reader
        // has to cope with long contents and with the padding after them.
        writeFile(top + "/docs/readme.txt", std::string(70000, 'r'));
        // A ustar header holds a name of 100 bytes and a prefix split off at a slash. The
        // 120-letter folder's own entry does not fit that, so this format goes without it.
        const bool longNames = std::string(format) != "ustar";
        if (longNames) {
            fs::create_directories(top + "/" + longDir);
            writeFile(top + "/" + longDir + "/deep.txt", "deep");
        }
        const std::string archive = root + "/release-" + format + ".tar.gz";
        ASSERT_EQ(testsupport::runCommand({"tar", "--format", format, "-czf", archive, "-C", stage,
                                           "Voxtrellian-2.0-linux-x86_64"}),
                  0);
        // `into` is not cleared between the formats or before the flat archive below, so later
        // rounds unpack while the files of an earlier one are still there.
        UnpackOutcome out = unpackUpdate(archive, into, "voxtrellian");
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.sourceDir, into + "/Voxtrellian-2.0-linux-x86_64");
        EXPECT_EQ(readFile(out.sourceDir + "/voxtrellian"), "#!/bin/sh\necho new\n");
        EXPECT_EQ(fs::status(out.sourceDir + "/voxtrellian").permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        EXPECT_EQ(readFile(out.sourceDir + "/docs/readme.txt"), std::string(70000, 'r'));
        if (longNames) {
            EXPECT_EQ(readFile(out.sourceDir + "/" + longDir + "/deep.txt"), "deep");
        }
    }
    // Without a top folder the files themselves replace the program's.
    fs::remove_all(stage);
    fs::create_directories(stage);
    writeFile(stage + "/voxtrellian", "flat");
    writeFile(stage + "/voxtrellian-player", "player");
    ASSERT_EQ(testsupport::runCommand({"tar", "-czf", root + "/flat.tar.gz", "-C", stage, "."}), 0);
    UnpackOutcome flat = unpackUpdate(root + "/flat.tar.gz", into, "voxtrellian");
    ASSERT_TRUE(flat.ok) << flat.error;
    EXPECT_EQ(flat.sourceDir, into);
    EXPECT_EQ(readFile(into + "/voxtrellian"), "flat");
}

// An archive that would write outside its folder, or holds links, is
// refused as a whole: nothing is written, not even its harmless members.
TEST_F(UnpackTest, AnArchiveThatEscapesItsFolderChangesNoFile) {
    const std::string inner = stage + "/inner";
    fs::create_directories(inner);
    writeFile(inner + "/voxtrellian", "new launcher");
    writeFile(stage + "/escape.txt", "escaped");
    fs::create_symlink("/etc", inner + "/etc-link");
    fs::create_symlink("voxtrellian", inner + "/inside-link");
    writeFile(root + "/absolute.txt", "absolute");
    struct Case {
        const char* name;
        std::vector<std::string> members;  // relative to `inner`
        const char* error;
    } cases[] = {
        {"a ../ member", {"voxtrellian", "../escape.txt"}, kUnsafeArchiveText},
        {"an absolute member", {"voxtrellian", root + "/absolute.txt"}, kUnsafeArchiveText},
        {"a link out of the folder", {"voxtrellian", "etc-link"}, kUnsafeArchiveText},
        {"a link inside it", {"voxtrellian", "inside-link"}, kUnsafeArchiveText},
    };
    // Taken before the first bad archive exists. Each case deletes its archive before comparing,
    // so a difference can only come from files the unpacking left.
    const std::string before = programFiles();
    for (const Case& c : cases) {
        const std::string archive = root + "/bad.tar.gz";
        // Without P, GNU tar strips a leading "/" or "../" from member names, and the archive
        // would no longer hold the paths this test is about. The relative members are looked up in
        // `inner` because -C changes there first.
        std::vector<std::string> argv{"tar", "-czPf", archive, "-C", inner};
        argv.insert(argv.end(), c.members.begin(), c.members.end());
        ASSERT_EQ(testsupport::runCommand(argv), 0) << c.name;
        UnpackOutcome out = unpackUpdate(archive, into, "voxtrellian");
        EXPECT_FALSE(out.ok) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_FALSE(fs::exists(into)) << c.name;
        EXPECT_FALSE(fs::exists(program + "/escape.txt")) << c.name;
        fs::remove(archive);
        EXPECT_EQ(programFiles(), before) << c.name;
    }
    EXPECT_EQ(readFile(root + "/absolute.txt"), "absolute");
}

TEST_F(UnpackTest, ArchivesThatCannotBeUsedAreRefused) {
    writeFile(root + "/not.tar.gz", "this is no archive");
    EXPECT_EQ(unpackUpdate(root + "/not.tar.gz", into, "voxtrellian").error, kBadArchiveText);
    // Cut short in the middle of a member.
    writeFile(stage + "/voxtrellian", std::string(200000, 'x'));
    ASSERT_EQ(testsupport::runCommand({"tar", "-cf", root + "/whole.tar", "-C", stage, "voxtrellian"}), 0);
    // The tar file is cut before it is compressed, so the gzip stream itself is whole. The
    // member's header promises 200000 bytes, but after its 512-byte block only 99488 bytes of
    // content follow.
    writeFile(root + "/cut.tar", readFile(root + "/whole.tar").substr(0, 100000));
    ASSERT_EQ(testsupport::runCommand({"gzip", "-f", root + "/cut.tar"}), 0);
    EXPECT_EQ(unpackUpdate(root + "/cut.tar.gz", into, "voxtrellian").error, kBadArchiveText);
    // A whole archive without the player.
    fs::rename(stage + "/voxtrellian", stage + "/something-else");
    ASSERT_EQ(testsupport::runCommand({"tar", "-czf", root + "/other.tar.gz", "-C", stage, "something-else"}), 0);
    EXPECT_EQ(unpackUpdate(root + "/other.tar.gz", into, "voxtrellian").error, kNoPlayerInArchiveText);
    // Checked after all three refusals; the last archive could be read to its end and still leaves
    // no folder.
    EXPECT_FALSE(fs::exists(into));
}

// The script waits for the player's process to end, puts the release in
// place (keeping the user's own files), removes what it used and starts
// the new launcher, which finds the old player gone.
TEST(ReplaceScript, ReplacesTheProgramOnceThePlayerHasExited) {
    const std::string root = tempDir("update-script");
    // The spaces, the single quotes and the dollar sign break any path the script does not quote
    // for the shell.
    const std::string program = root + "/prog dir 'q' $x";
    const std::string unpacked = program + "/update_temp";
    const std::string source = unpacked + "/Voxtrellian-2.0";
    const std::string archive = root + "/Voxtrellian-update-1.tar.gz";
    fs::create_directories(source + "/docs");
    writeFile(program + "/voxtrellian", "old");
    writeFile(program + "/Voxtrellian.ini", "[Playback]\n");
    writeFile(archive, "archive");
    // The child plays the running player: it sleeps in pause() until SIGTERM ends it. Should
    // pause() return, _exit keeps the child from running on into the rest of the test.
    const pid_t player = ::fork();
    ASSERT_GE(player, 0);
    if (player == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string marker = root + "/restarted";
    // The new launcher records whether the player's process still exists; kill -0 only checks and
    // sends no signal. Started too early it would write "alive".
    writeFile(source + "/voxtrellian", "#!/bin/sh\nif kill -0 " + std::to_string(player) +
                                           " 2>/dev/null; then echo alive; else echo gone; fi > '" + marker + "'\n");
    fs::permissions(source + "/voxtrellian", fs::perms(0755));
    writeFile(source + "/docs/readme.txt", "new readme");

    ReplacePlan plan{player, source, program, unpacked, archive, program + "/voxtrellian"};
    const std::string script = program + "/update.sh";
    writeFile(script, replaceScriptText(plan));
    ChildResult result;
    // The script waits for the player, so it runs on its own thread while this one ends the player
    // and reaps it. The reaping matters: a dead child that has not been waited for still answers
    // kill -0 and would look alive.
    std::thread run([&] {
        ChildProcessOptions options;
        options.timeoutMs = 60000;
        result = runChildProcess({"/bin/sh", script}, options);
    });
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    // `result` is written by the other thread and may be read only after this join.
    run.join();
    EXPECT_TRUE(result.succeeded()) << result.output << result.errors;
    EXPECT_EQ(readFile(marker), "gone\n");
    EXPECT_EQ(readFile(program + "/docs/readme.txt"), "new readme");
    EXPECT_EQ(readFile(program + "/Voxtrellian.ini"), "[Playback]\n");
    EXPECT_NE(readFile(program + "/voxtrellian"), "old");
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(script));
}

// A player that does not close keeps its files; what the update brought
// is removed.
TEST(ReplaceScript, APlayerThatStaysOpenIsNotTouched) {
    const std::string root = tempDir("update-script-stays");
    const std::string program = root + "/program";
    fs::create_directories(program + "/update_temp/rel");
    writeFile(program + "/voxtrellian", "old");
    writeFile(program + "/update_temp/rel/voxtrellian", "new");
    writeFile(root + "/archive.tar.gz", "archive");
    const std::string script = program + "/update.sh";
    // The test's own process stands for the player, so it is sure to be alive for as long as the
    // script runs, and the script has to give up with exit code 1.
    ReplacePlan plan{::getpid(), program + "/update_temp/rel", program, program + "/update_temp",
                     root + "/archive.tar.gz", program + "/voxtrellian"};
    writeFile(script, replaceScriptText(plan, 0));
    ChildResult result = runChildProcess({"/bin/sh", script});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(readFile(program + "/voxtrellian"), "old");
    EXPECT_FALSE(fs::exists(program + "/update_temp"));
    EXPECT_FALSE(fs::exists(root + "/archive.tar.gz"));
    EXPECT_FALSE(fs::exists(script));
}

// The release is built in a folder of its own, so what turns up in `folder` was put there by the
// download.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = tempDir("update-download-" + name);
        archive = updatetest::releaseArchive(tempDir("update-release-" + name));
    }
    ReleaseFiles files(const IcyServer& server) {
        return {server.url("/vox-2-linux-x86_64.tar.gz"), "vox-2-linux-x86_64.tar.gz", server.url("/SHA256SUMS")};
    }
    std::string folder, archive;
};

TEST_F(DownloadTest, TheArchiveMustMatchItsPublishedChecksum) {
    // Each later case changes one thing against the first: the digest, the listed name or the
    // archive's status. With the 404 the checksum list still arrives and is right, so the error is
    // the archive's alone.
    struct Case {
        const char* name;
        std::string sums;
        int archiveStatus;
        bool ok;
        const char* error;
    } cases[] = {
        {"matching", updatetest::sumsFor(archive, "vox-2-linux-x86_64.tar.gz"), 200, true, ""},
        {"mismatch", std::string(64, '0') + "  vox-2-linux-x86_64.tar.gz\n", 200, false, kChecksumMismatchText},
        {"not listed", updatetest::sumsFor(archive, "other.tar.gz"), 200, false, kNoChecksumText},
        {"archive gone", updatetest::sumsFor(archive, "vox-2-linux-x86_64.tar.gz"), 404, false, kDownloadFailedText},
    };
    const std::string bytes = readFile(archive);
    for (const Case& c : cases) {
        // The handler holds `c` and `bytes` by reference and runs on the server's threads. The
        // server is created inside the loop, so it is gone before the case it refers to.
        IcyServer server([&](const std::string& head) {
            HttpReply r = updatetest::ok(testsupport::requestTarget(head) == "/SHA256SUMS" ? c.sums : bytes);
            if (c.archiveStatus == 404 && testsupport::requestTarget(head) != "/SHA256SUMS") {
                r.statusLine = "HTTP/1.1 404 Not Found";
                r.body = "gone";
            }
            return r;
        });
        DownloadProgress progress;
        DownloadOutcome out = downloadUpdate(files(server), folder, progress, {});
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_FALSE(out.cancelled);
        if (c.ok) {
            EXPECT_EQ(readFile(out.archivePath), bytes);
            EXPECT_EQ(progress.received.load(), bytes.size());
            EXPECT_EQ(progress.total.load(), bytes.size());
            // Removing the archive lets the check below cover success too: no checksum list or
            // partial file may remain beside it.
            fs::remove(out.archivePath);
        }
        EXPECT_TRUE(fs::is_empty(folder)) << c.name;
    }
}

TEST_F(DownloadTest, CancelMidDownloadLeavesNothingBehind) {
    // The extra 400000 bytes put the end of the body well past the 100000 at which the server
    // stalls, so the download cannot finish before it is cancelled. The made-up digest is
    // therefore never what decides the outcome.
    const std::string bytes = readFile(archive) + std::string(400000, 'p');
    IcyServer server([&](const std::string& head) {
        if (testsupport::requestTarget(head) == "/SHA256SUMS")
            return updatetest::ok(std::string(64, 'a') + "  vox-2-linux-x86_64.tar.gz\n");
        HttpReply r = updatetest::ok(bytes);
        r.stallAfter = 100000;
        return r;
    });
    DownloadProgress progress;
    std::atomic<bool> cancel{false};
    FetchControl control;
    // Only a pointer to the flag is kept, so `cancel` must live until the download thread has been
    // joined.
    control.abort = &cancel;
    DownloadOutcome out;
    std::thread run([&] { out = downloadUpdate(files(server), folder, progress, control); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the bytes sent before the stall are counted, at most 30 s. The server then sends
    // no more, so `received` stays at exactly 100000 while `total` already holds the full length
    // from Content-Length.
    while (progress.received < 100000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(progress.total.load(), bytes.size());
    EXPECT_EQ(progress.received.load(), 100000u);
    cancel = true;
    run.join();
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.cancelled);
    // A cancel is told apart from a failure by its flag; there is no error text to show.
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
