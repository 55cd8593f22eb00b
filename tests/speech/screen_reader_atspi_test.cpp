// Screen-reader detection through a real AT-SPI registry: a private session
// bus, the real accessibility bus launcher and registry, and a small
// application (Python, through GIO) that registers itself on the desktop under
// a chosen name, the way Orca does.
#include "platform/screen_reader_detect.h"

#include "support/fixtures.h"
#include "speech_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using speechtest::ChildProcess;
using speechtest::eventually;
using speechtest::findProgram;
using speechtest::ScopedEnv;

namespace {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kPython = "/usr/bin/python3";

// Registers on the accessibility desktop as argv[1] and sets the desktop's
// screen-reader setting to argv[2]; prints "ready" when both are done.
constexpr const char* kFakeApplication = R"py(import sys
from gi.repository import Gio, GLib
name, enabled = sys.argv[1], sys.argv[2] == "on"
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", enabled))),
                  None, Gio.DBusCallFlags.NONE, -1, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                                              Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
xml = '<node><interface name="org.a11y.atspi.Accessible"><property name="Name" type="s" access="read"/></interface></node>'
root = "/org/a11y/atspi/accessible/root"
bus.register_object(root, Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], None,
                    lambda *args: GLib.Variant("s", name), None)
bus.call_sync("org.a11y.atspi.Registry", root, "org.a11y.atspi.Socket", "Embed",
              GLib.Variant("((so))", ((bus.get_unique_name(), root),)), GLib.VariantType("((so))"),
              Gio.DBusCallFlags.NONE, -1, None)
print("ready", flush=True)
GLib.MainLoop().run()
)py";

class PrivateAtspi {
public:
    PrivateAtspi() {
        char pattern[] = "/tmp/vox-atspi-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        fs::create_directories(dir_ + "/run");
        chmod((dir_ + "/run").c_str(), 0700);
        testsupport::writeFile(dir_ + "/app.py", kFakeApplication);
    }
    ~PrivateAtspi() {
        // Applications first, then the launcher (which takes the
        // accessibility bus and its registry with it), then the session bus.
        app_.stop();
        launcher_.stop();
        session_.stop();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    std::string address() const { return "unix:path=" + dir_ + "/bus"; }
    std::string why() const { return why_; }

    bool start() {
        const std::string daemon = findProgram("dbus-daemon");
        if (dir_.empty()) return fail("no temporary folder");
        if (daemon.empty() || !fs::exists(kBusLauncher) || !fs::exists(kPython))
            return fail("dbus-daemon, at-spi2-core or python3 is missing");
        if (speechtest::ChildProcess probe;
            !probe.start({kPython, "-c", "from gi.repository import Gio"}, env(), dir_ + "/probe.log") ||
            !eventually([&] { return !probe.running(); }) || !testsupport::readFile(dir_ + "/probe.log").empty())
            return fail("python3 has no GObject introspection (python3-gi)");

        if (!session_.start({daemon, "--session", "--nofork", "--address=" + address()}, env(), dir_ + "/bus.log") ||
            !eventually([&] { return isSocket(dir_ + "/bus") || !session_.running(); }) || !session_.running())
            return fail("no session bus: " + testsupport::readFile(dir_ + "/bus.log"));
        if (!launcher_.start({kBusLauncher, "--launch-immediately"}, env(), dir_ + "/launcher.log"))
            return fail("could not run the accessibility bus launcher");
        // Ready once the launcher answers on the session bus.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address().c_str());
        ScopedEnv noDirectBus("AT_SPI_BUS_ADDRESS", nullptr);
        if (!eventually([&] { return queryAtspiScreenReader().screenReaderEnabled.has_value() || !launcher_.running(); }) ||
            !launcher_.running())
            return fail("the accessibility bus did not start: " + testsupport::readFile(dir_ + "/launcher.log"));
        return true;
    }

    // Starts the fake application (stopping any earlier one) and waits until
    // it is registered.
    bool runApplication(const std::string& name, bool screenReaderSetting) {
        app_.stop();
        const std::string log = dir_ + "/app-" + name + ".log";
        return app_.start({kPython, dir_ + "/app.py", name, screenReaderSetting ? "on" : "off"}, env(), log) &&
               eventually([&] {
                   return testsupport::readFile(log).find("ready") != std::string::npos || !app_.running();
               }) &&
               app_.running();
    }
    void quitApplication() { app_.stop(); }

private:
    std::vector<std::string> env() const {
        const char* path = std::getenv("PATH");
        // Settings stay in memory: the launcher stores the screen-reader
        // setting through GSettings, and must not touch the user's.
        return {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/config",
                "DBUS_SESSION_BUS_ADDRESS=" + address(), "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8",
                std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
    }
    static bool isSocket(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }

    std::string dir_, why_;
    ChildProcess session_, launcher_, app_;
};

TEST(ScreenReaderAtspi, OrcaOnTheDesktopCountsAndTheSettingAloneDoesNot) {
    PrivateAtspi atspi;
    if (!atspi.start()) GTEST_SKIP() << atspi.why();
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", atspi.address().c_str());
    ScopedEnv noDirectBus("AT_SPI_BUS_ADDRESS", nullptr);
    ScopedEnv unforced("VOX_SCREEN_READER", nullptr);
    // Other tests may run an "orca" process meanwhile, so the decision is
    // checked as if the process list had been read and found none.
    const std::optional<std::vector<pid_t>> noProcesses = std::vector<pid_t>{};

    const struct {
        const char* application;
        bool setting;
        bool orcaOnDesktop;
    } cases[] = {
        // The setting stays on after Orca quits: on its own it proves nothing.
        {"gedit", true, false},
        // Orca started by hand leaves the setting off, but it is on the desktop.
        {"orca", false, true},
        {"Orca", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        ASSERT_TRUE(atspi.runApplication(c.application, c.setting));
        // The registry notices an application that quit a moment later than
        // the application does, so the answer may take a moment to settle.
        AtspiScreenReaderState state;
        EXPECT_TRUE(eventually([&] {
            state = queryAtspiScreenReader();
            return state.orcaOnDesktop == c.orcaOnDesktop;
        })) << "orca on desktop: " << (state.orcaOnDesktop ? int(*state.orcaOnDesktop) : -1);
        EXPECT_EQ(state.screenReaderEnabled, c.setting);
        EXPECT_EQ(screenReaderFrom(noProcesses, state), c.orcaOnDesktop);
    }

    // Orca quits: the desktop no longer shows it.
    atspi.quitApplication();
    EXPECT_TRUE(eventually([] { return queryAtspiScreenReader().orcaOnDesktop == false; }));
}

TEST(ScreenReaderAtspi, NoBusesMeansNothingKnown) {
    ScopedEnv noSession("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv noDirectBus("AT_SPI_BUS_ADDRESS", nullptr);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const AtspiScreenReaderState state = queryAtspiScreenReader();
    EXPECT_FALSE(state.screenReaderEnabled.has_value());
    EXPECT_FALSE(state.orcaOnDesktop.has_value());
}

}  // namespace
