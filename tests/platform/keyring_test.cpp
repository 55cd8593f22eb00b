// The libsecret store against a real D-Bus session bus of the test's own,
// so the user's keyring is never touched.
#include "platform/keyring.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <sstream>

namespace {

bool onPath(const std::string& program) {
    return testsupport::runCommand({"sh", "-c", "command -v " + program}) == 0;
}

// A private session bus for this test process, with no Secret Service on it
// unless a test starts one.
class PrivateBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!onPath("dbus-daemon")) return;
        std::string out;
        if (testsupport::runCommand({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"},
                                    &out) != 0)
            return;
        std::istringstream lines(out);
        std::string address;
        long pid = 0;
        if (!(lines >> address >> pid) || pid <= 0) return;
        busPid_ = pid_t(pid);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    static void TearDownTestSuite() {
        for (pid_t pid : {keyringPid_, busPid_})
            if (pid > 0) kill(pid, SIGTERM);
        keyringPid_ = busPid_ = 0;
    }
    void SetUp() override {
        if (busPid_ <= 0) GTEST_SKIP() << "dbus-daemon is not available";
    }

    static pid_t busPid_;
    static pid_t keyringPid_;
};
pid_t PrivateBus::busPid_ = 0;
pid_t PrivateBus::keyringPid_ = 0;

TEST_F(PrivateBus, NoSecretServiceMeansUnavailable) {
    // Not "not found": the settings store must know the key could not be
    // kept, rather than believe the keyring simply had none.
    auto store = makeLibsecretStore();
    std::string secret = "untouched";
    EXPECT_EQ(store->store("voxtrellian-test", "s3cret"), KeyringResult::Unavailable);
    EXPECT_EQ(store->lookup("voxtrellian-test", secret), KeyringResult::Unavailable);
    EXPECT_EQ(secret, "untouched");
    EXPECT_EQ(store->remove("voxtrellian-test"), KeyringResult::Unavailable);
}

TEST_F(PrivateBus, StoresLooksUpAndRemovesWithGnomeKeyring) {
    if (!onPath("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is not installed";

    // An unlocked login keyring of the test's own, in a scratch data folder.
    const std::string data = testsupport::tempDir("keyring-data");
    std::string out;
    ASSERT_EQ(testsupport::runCommand({"sh", "-c",
                                       "printf test | XDG_DATA_HOME='" + data +
                                           "' gnome-keyring-daemon --unlock --components=secrets --daemonize"},
                                      &out),
              0);
    // --daemonize reports the daemon's pid as GNOME_KEYRING_PID=...
    const auto at = out.find("GNOME_KEYRING_PID=");
    if (at != std::string::npos) keyringPid_ = pid_t(std::atol(out.c_str() + at + 18));

    auto store = makeLibsecretStore();
    std::string secret;
    EXPECT_EQ(store->lookup("voxtrellian-test", secret), KeyringResult::NotFound);
    ASSERT_EQ(store->store("voxtrellian-test", "AIza-é-key"), KeyringResult::Ok);
    ASSERT_EQ(store->store("voxtrellian-test", "AIza-second"), KeyringResult::Ok);  // replaces
    ASSERT_EQ(store->lookup("voxtrellian-test", secret), KeyringResult::Ok);
    EXPECT_EQ(secret, "AIza-second");
    EXPECT_EQ(store->remove("voxtrellian-test"), KeyringResult::Ok);
    EXPECT_EQ(store->lookup("voxtrellian-test", secret), KeyringResult::NotFound);
    EXPECT_EQ(store->remove("voxtrellian-test"), KeyringResult::NotFound);
}

}  // namespace
