/*
 * Checks how the player becomes the desktop's opener for its media types. The fixture's tests
 * register against a temporary home: registerAllFileTypes writes a desktop entry and puts it first
 * in mimeapps.list, and the outcome is read back from the files and, in places, through xdg-mime.
 * They call useHome first, because SetUp only makes the folders and files, while the environment
 * variables decide where registration writes. The remaining tests compare the texts that
 * desktopEntryText and editMimeAppsList return with exact expectations, and look over the table of
 * extensions.
 */
#include "platform/desktop_files.h"

#include "support/fixtures.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::ScopedEnv;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

const DesktopEntryTexts kTexts{"Audio Player", "Play audio with a screen reader"};

// A home of its own: the XDG folders, and another player that owned
// audio/mpeg before us.
class FileTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = tempDir("file-types");
        config = home + "/config";
        data = home + "/data";
        fs::create_directories(config);
        fs::create_directories(data + "/applications");
        writeFile(data + "/applications/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=other %F\nMimeType=audio/mpeg;text/plain;\n");
        // xdg-mime takes Exec's first word as it stands, so the launcher's
        // path must need no quoting, wherever the checkout is.
        char folder[] = "/tmp/vox-launcher-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable array, and the path
        // may be copied only afterwards.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        launcherDir = folder;
        launcher = launcherDir + "/voxtrellian";
        writeFile(launcher, "#!/bin/sh\n");
        fs::permissions(launcher, fs::perms::owner_all);
    }

    // launcherDir lies in /tmp, outside the fixture's home, and needs its own removal. The
    // error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(launcherDir, ec);
    }

    // What the desktop's own tool says opens `mime`.
    std::string queryDefault(const std::string& mime) {
        // The exit status is ignored: a failed query shows up as an empty or unexpected name when
        // the caller compares it.
        std::string out;
        runCommand({"xdg-mime", "query", "default", mime}, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::string home, config, data, launcherDir, launcher;
    ScopedEnv homeEnv{"HOME", nullptr};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv dataEnv{"XDG_DATA_HOME", nullptr};
    // xdg-mime looks at the desktop's own settings first; a plain session
    // reads mimeapps.list.
    ScopedEnv desktopEnv{"XDG_CURRENT_DESKTOP", nullptr};
    ScopedEnv sessionEnv{"DESKTOP_SESSION", nullptr};
    ScopedEnv kdeEnv{"KDE_FULL_SESSION", nullptr};
    ScopedEnv dataDirsEnv{"XDG_DATA_DIRS", nullptr};

    void useHome() {
        homeEnv.set(home.c_str());
        configEnv.set(config.c_str());
        dataEnv.set(data.c_str());
        // No system entries: only the two of this home answer.
        dataDirsEnv.set((home + "/none").c_str());
    }
};

// What another program and the user wrote must survive a register and
// unregister, line for line; only our entry comes and goes.
TEST_F(FileTypesTest, RegisterAndUnregisterKeepEveryoneElsesEntries) {
    useHome();
    const std::string before =
        "# my own notes\n"
        "[Default Applications]\n"
        "audio/mpeg=other.desktop;\n"
        "text/plain=other.desktop;\n"
        "\n"
        "[Added Associations]\n"
        "audio/flac=other.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "video/webm=voxtrellian.desktop;\n"
        "\n"
        "[X-Unknown Group]\n"
        "key = value with spaces\n";
    writeFile(config + "/mimeapps.list", before);
    // Shows that xdg-mime reads this home's list, so the different answer after registering can be
    // put down to the register call.
    ASSERT_EQ(queryDefault("audio/mpeg"), "other.desktop");

    FileTypeOutcome reg = registerAllFileTypes(launcher, kTexts);
    ASSERT_TRUE(reg.ok) << reg.failedPath;
    // changed counts the types whose default became ours. Here that is every type, also
    // audio/flac, whose line was only an added association.
    EXPECT_EQ(reg.changed, int(supportedMimeTypes().size()));
    EXPECT_EQ(queryDefault("audio/mpeg"), kDesktopEntryName);
    EXPECT_EQ(queryDefault("video/x-matroska"), kDesktopEntryName);
    EXPECT_EQ(queryDefault("text/plain"), "other.desktop");
    for (const std::string& mime : supportedMimeTypes()) EXPECT_TRUE(isRegisteredMimeType(mime)) << mime;
    const std::string registered = readFile(config + "/mimeapps.list");
    // Ours goes in front and the former default moves behind it; that is what unregistering falls
    // back to.
    EXPECT_NE(registered.find("audio/mpeg=voxtrellian.desktop;other.desktop;\n"), std::string::npos);
    EXPECT_NE(registered.find("audio/flac=voxtrellian.desktop;other.desktop;\n"), std::string::npos);
    // The removed association names our own entry, yet it stays: registering edits the default and
    // added groups only.
    for (const char* kept : {"# my own notes\n", "text/plain=other.desktop;\n", "[X-Unknown Group]\nkey = value with spaces\n",
                             "[Removed Associations]\nvideo/webm=voxtrellian.desktop;\n"})
        EXPECT_NE(registered.find(kept), std::string::npos) << kept;

    // A second start changes nothing.
    FileTypeOutcome again = registerAllFileTypes(launcher, kTexts);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.changed, 0);
    EXPECT_EQ(readFile(config + "/mimeapps.list"), registered);

    FileTypeOutcome unreg = unregisterAllFileTypes();
    ASSERT_TRUE(unreg.ok);
    EXPECT_EQ(unreg.changed, int(supportedMimeTypes().size()));
    EXPECT_EQ(queryDefault("audio/mpeg"), "other.desktop");
    EXPECT_FALSE(isRegisteredMimeType("audio/mpeg"));
    // Every line we added is gone again; the user's file reads as before.
    EXPECT_EQ(readFile(config + "/mimeapps.list"), before);
}

// A type another program took since the last start is claimed back; a
// type whose default is ours already is left as it is.
TEST_F(FileTypesTest, ATypeTakenOverIsClaimedBack) {
    useHome();
    ASSERT_TRUE(registerAllFileTypes(launcher, kTexts).ok);
    std::string text = readFile(config + "/mimeapps.list");
    // With no list before, our line stands alone, and the first match is the one in [Default
    // Applications], the group written first.
    const std::string ours = "audio/mpeg=voxtrellian.desktop;\n";
    ASSERT_NE(text.find(ours), std::string::npos);
    text.replace(text.find(ours), ours.size(), "audio/mpeg=other.desktop;voxtrellian.desktop;\n");
    writeFile(config + "/mimeapps.list", text);
    // Being listed is not enough: a type counts as registered only while ours is the first entry.
    EXPECT_FALSE(isRegisteredMimeType("audio/mpeg"));

    FileTypeOutcome reg = registerAllFileTypes(launcher, kTexts);
    EXPECT_TRUE(reg.ok);
    EXPECT_EQ(reg.changed, 1);
    EXPECT_NE(readFile(config + "/mimeapps.list").find("audio/mpeg=voxtrellian.desktop;other.desktop;\n"),
              std::string::npos);
}

TEST_F(FileTypesTest, TheDesktopEntryOpensTheLauncherWithTheFiles) {
    useHome();
    ASSERT_TRUE(registerAllFileTypes(launcher, kTexts).ok);
    const std::string entry = readFile(desktopEntryPath());
    EXPECT_EQ(runCommand({"desktop-file-validate", desktopEntryPath()}), 0) << entry;
    EXPECT_NE(entry.find("Exec=" + launcher + " %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Terminal=false\n"), std::string::npos);
    EXPECT_NE(entry.find("Comment=Play audio with a screen reader\n"), std::string::npos);
    std::string mimes;
    for (const std::string& m : supportedMimeTypes()) mimes += m + ";";
    EXPECT_NE(entry.find("MimeType=" + mimes + "\n"), std::string::npos);
    // The desktop's cache of openers was brought up to date.
    EXPECT_TRUE(fs::exists(data + "/applications/mimeinfo.cache"));

    // A moved program folder is written again at the next start.
    ASSERT_TRUE(registerAllFileTypes(home + "/moved dir/voxtrellian", kTexts).ok);
    // The space in the new path brings in the quotes. Nothing has to exist at the new place: only
    // the text of the entry is compared.
    EXPECT_NE(readFile(desktopEntryPath()).find("Exec=\"" + home + "/moved dir/voxtrellian\" %F\n"),
              std::string::npos);
}

// Exec's own quoting, then the key file's escaping of backslashes.
TEST(DesktopEntry, ExecQuotesEveryPath) {
    // Two rounds of escaping add up. The path part back\slash first becomes back\\slash by Exec's
    // quoting, then back\\\\slash in the key file; a quote or a $ gets one backslash, doubled to
    // two. A percent sign is written as %% because a single one starts a field code like %F, and
    // it does not call for quotes by itself.
    struct Case {
        std::string path, exec;
    } cases[] = {
        {"/opt/vox/voxtrellian", "Exec=/opt/vox/voxtrellian %F\n"},
        {"/home/a b/voxtrellian", "Exec=\"/home/a b/voxtrellian\" %F\n"},
        {"/x/\"q\"/v", "Exec=\"/x/\\\\\"q\\\\\"/v\" %F\n"},
        {"/x/$HOME`id`/v", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`/v\" %F\n"},
        {"/x/100%/v", "Exec=/x/100%%/v %F\n"},
        {"/x/a b%/v", "Exec=\"/x/a b%%/v\" %F\n"},
        {"/x/back\\slash/v", "Exec=\"/x/back\\\\\\\\slash/v\" %F\n"},
    };
    const std::string dir = tempDir("desktop-entry-quoting");
    for (const Case& c : cases) {
        const std::string text = desktopEntryText(c.path, kTexts);
        EXPECT_NE(text.find(c.exec), std::string::npos) << c.path << "\n" << text;
        writeFile(dir + "/voxtrellian.desktop", text);
        EXPECT_EQ(runCommand({"desktop-file-validate", dir + "/voxtrellian.desktop"}), 0) << c.path;
    }
}

TEST(MimeAppsList, EditsTouchOnlyOurEntry) {
    const std::vector<std::string> types{"audio/mpeg", "audio/ogg"};
    struct Case {
        const char* name;
        std::string before;
        bool add;
        std::string after;
        // Counts types whose default changes, not lines edited. In "ours already first" audio/mpeg
        // is ours before, so only audio/ogg counts, though both get an added association. Removing
        // ours from behind a.desktop changes the line but not the default, so that case gives 0.
        int changed;
    } cases[] = {
        {"no file yet", "", true,
         "[Default Applications]\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n\n"
         "[Added Associations]\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n",
         2},
        {"ours already first", "[Default Applications]\naudio/mpeg=voxtrellian.desktop;a.desktop;\n", true,
         "[Default Applications]\naudio/mpeg=voxtrellian.desktop;a.desktop;\naudio/ogg=voxtrellian.desktop;\n\n"
         "[Added Associations]\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n",
         1},
        {"ours behind another, no trailing ;", "[Default Applications]\naudio/mpeg = a.desktop;voxtrellian.desktop\n",
         true,
         "[Default Applications]\naudio/mpeg=voxtrellian.desktop;a.desktop;\naudio/ogg=voxtrellian.desktop;\n\n"
         "[Added Associations]\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n",
         2},
        {"new lines go into the group, before the next",
         "[Default Applications]\ntext/plain=e.desktop;\n\n[Other]\naudio/mpeg=keep\n", true,
         "[Default Applications]\ntext/plain=e.desktop;\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n"
         "\n[Other]\naudio/mpeg=keep\n\n"
         "[Added Associations]\naudio/mpeg=voxtrellian.desktop;\naudio/ogg=voxtrellian.desktop;\n",
         2},
        {"remove keeps the others, drops emptied lines",
         "[Default Applications]\naudio/mpeg=voxtrellian.desktop;a.desktop;\naudio/ogg=voxtrellian.desktop;\n"
         "# note\n[Added Associations]\naudio/ogg=b.desktop;voxtrellian.desktop;\n",
         false, "[Default Applications]\naudio/mpeg=a.desktop;\n# note\n[Added Associations]\naudio/ogg=b.desktop;\n", 2},
        {"remove from a list where ours is not the default",
         "[Default Applications]\naudio/mpeg=a.desktop;voxtrellian.desktop;\n", false,
         "[Default Applications]\naudio/mpeg=a.desktop;\n", 0},
        {"CRLF and comments survive", "# c\r\n[Default Applications]\r\ntext/plain=e.desktop;\r\n", false,
         "# c\r\n[Default Applications]\r\ntext/plain=e.desktop;\r\n", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a call that leaves it unset fails.
        int changed = -1;
        EXPECT_EQ(editMimeAppsList(c.before, types, kDesktopEntryName, c.add, &changed), c.after) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
    // An added association alone makes no default.
    EXPECT_EQ(defaultEntryFor("[Added Associations]\naudio/mpeg=voxtrellian.desktop;\n", "audio/mpeg"), "");
    // An empty item in the list is skipped, and the last one needs no semicolon.
    EXPECT_EQ(defaultEntryFor("[Default Applications]\naudio/mpeg=;b.desktop\n", "audio/mpeg"), "b.desktop");
}

TEST(FileTypeTable, HasEveryExtensionOnceWithAType) {
    std::set<std::string> seen;
    for (const FileType& t : supportedFileTypes()) {
        // insert reports false for an extension already in the set, which catches duplicates.
        EXPECT_TRUE(seen.insert(t.extension).second) << t.extension;
        EXPECT_EQ(t.extension[0], '.');
        ASSERT_NE(t.mimeTypes[0], nullptr) << t.extension;
    }
    // A fixed count, so adding or dropping an extension means changing this number too.
    EXPECT_EQ(seen.size(), 49u);
}

// A configuration folder that cannot be written is named, and nothing of
// the user's file changes.  Root may write anywhere: a read-only mount
// stands in then.
TEST_F(FileTypesTest, AReadOnlyConfigFolderIsNamed) {
    useHome();
    writeFile(config + "/mimeapps.list", "[Default Applications]\naudio/mpeg=other.desktop;\n");
    // Mounting needs privileges, so for an ordinary user it fails and the chmod below does the
    // work. A successful mount hides the list just written, which is why it is written again
    // inside before the remount makes the folder read-only.
    const bool mounted = ::mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (mounted) {
        writeFile(config + "/mimeapps.list", "[Default Applications]\naudio/mpeg=other.desktop;\n");
        ::mount("tmpfs", config.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k");
    } else {
        ::chmod(config.c_str(), 0555);
    }
    // Looks at the effect of either step, since mode bits do not bind root, who may still lack the
    // right to mount, as in a container. The mount is undone first because GTEST_SKIP returns from
    // the test.
    if (::access(config.c_str(), W_OK) == 0) {
        if (mounted) ::umount2(config.c_str(), MNT_DETACH);
        GTEST_SKIP() << "every folder is writable for this user";
    }
    FileTypeOutcome reg = registerAllFileTypes(launcher, kTexts);
    EXPECT_FALSE(reg.ok);
    EXPECT_EQ(reg.failedPath, config);
    // EROFS comes from the read-only mount, EACCES from the mode bits.
    EXPECT_TRUE(reg.errorNumber == EROFS || reg.errorNumber == EACCES) << reg.errorNumber;
    EXPECT_EQ(readFile(config + "/mimeapps.list"), "[Default Applications]\naudio/mpeg=other.desktop;\n");
    // The checks above are EXPECTs, which do not return, so this point is reached even when one
    // fails, and neither the mount nor the read-only mode outlives the test.
    if (mounted)
        ::umount2(config.c_str(), MNT_DETACH);
    else
        ::chmod(config.c_str(), 0755);
}

}  // namespace
