/*
 * Checks the folder lookups and ensureDir against scratch folders, steering the lookups through
 * HOME and the XDG variables. The base folder test runs one table of functions through an
 * absolute, a relative and a null setting. The user folder test writes its own user-dirs.dirs for
 * xdgUserDir to read. The last test looks at the modes of directories that ensureDir made or
 * found.
 */
#include "support/scoped_env.h"
#include "platform/paths.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

using testsupport::writeFile;

namespace {

using testsupport::ScopedEnv;

TEST(Paths, BaseDirectoriesFollowTheXdgRules) {
    const std::string home = testsupport::tempDir("paths-home");
    // The trailing slash is deliberate: the expected paths join home and "/.config" with a single
    // slash, so a doubled one would fail.
    ScopedEnv h("HOME", (home + "/").c_str());

    const struct {
        const char* variable;
        std::function<std::string()> base;
        std::function<std::string()> app;
        const char* underHome;
    } dirs[] = {
        {"XDG_CONFIG_HOME", xdgConfigHome, appConfigDir, "/.config"},
        {"XDG_STATE_HOME", xdgStateHome, appStateDir, "/.local/state"},
        {"XDG_DATA_HOME", xdgDataHome, appDataDir, "/.local/share"},
        {"XDG_CACHE_HOME", xdgCacheHome, appCacheDir, "/.cache"},
    };
    for (const auto& d : dirs) {
        SCOPED_TRACE(d.variable);
        {
            // The slash at the end must go before the application's name is added, giving
            // "/srv/elsewhere/Voxtrellian".
            ScopedEnv v(d.variable, "/srv/elsewhere/");
            EXPECT_EQ(d.base(), "/srv/elsewhere");
            EXPECT_EQ(d.app(), "/srv/elsewhere/Voxtrellian");
        }
        {
            ScopedEnv v(d.variable, "relative/path");  // not absolute: ignored
            EXPECT_EQ(d.base(), home + d.underHome);
        }
        {
            ScopedEnv v(d.variable, nullptr);
            EXPECT_EQ(d.base(), home + d.underHome);
            EXPECT_EQ(d.app(), home + d.underHome + "/Voxtrellian");
        }
    }
}

TEST(Paths, UserFoldersComeFromUserDirsWithEnglishFallbacks) {
    const std::string home = testsupport::tempDir("paths-userdirs");
    ScopedEnv h("HOME", home.c_str());
    // With no value here the configuration folder falls back to .config under the scratch home,
    // where the next lines put the file.
    ScopedEnv c("XDG_CONFIG_HOME", nullptr);
    std::filesystem::create_directories(home + "/.config");
    // \x63 is the letter c: written plainly after \xA9, it would be taken as one more hex digit of
    // that escape.
    writeFile(home + "/.config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_MUSIC_DIR=\"$HOME/Musique\"\n"
              "XDG_DOWNLOAD_DIR=\"/data/T\xC3\xA9l\xC3\xA9\x63harge \\\"ments\\\"/\"\n"
              "#XDG_VIDEOS_DIR=\"$HOME/Hidden\"\n");

    EXPECT_EQ(xdgUserDir("MUSIC"), home + "/Musique");
    // The \" pairs in the file come back as bare quotes, and the final slash is gone.
    EXPECT_EQ(xdgUserDir("DOWNLOAD"), "/data/T\xC3\xA9l\xC3\xA9\x63harge \"ments\"");
    EXPECT_EQ(xdgUserDir("VIDEOS"), home + "/Videos");      // commented out
    EXPECT_EQ(xdgUserDir("PICTURES"), home + "/Pictures");  // not listed
}

TEST(Paths, FoldersWeCreateArePrivateAndOthersKeepTheirMode) {
    const std::string root = testsupport::tempDir("paths-private");
    // A plain mkdir with 0777 would give 0755 under this umask, so 0700 below shows that ensureDir
    // restricts the mode itself.
    const mode_t oldMask = umask(022);
    std::filesystem::create_directory(root + "/home");
    std::filesystem::permissions(root + "/home", std::filesystem::perms(0755));
    // Two levels are missing here, .config and Voxtrellian, and both must come out private.
    EXPECT_TRUE(ensureDir(root + "/home/.config/Voxtrellian"));
    EXPECT_TRUE(ensureDir(root + "/home/.config/Voxtrellian"));  // already there: fine
    umask(oldMask);

    auto mode = [](const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(root + "/home"), 0755u);
    EXPECT_EQ(mode(root + "/home/.config"), 0700u);
    EXPECT_EQ(mode(root + "/home/.config/Voxtrellian"), 0700u);

    testsupport::writeFile(root + "/file", "");
    // A regular file sits where a parent directory is needed, so nothing can be created below it.
    EXPECT_FALSE(ensureDir(root + "/file/sub"));
    EXPECT_FALSE(ensureDir(""));
}

}  // namespace
