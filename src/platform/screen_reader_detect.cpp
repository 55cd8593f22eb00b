/*
 * Decides whether a screen reader is running by combining an override variable, a scan of /proc
 * and questions to the session and accessibility buses. The cheap sources are tried first, and the
 * buses are asked only when the scan found nothing. Optional results keep "could not look" apart
 * from "looked and found none", and the final decision depends on that difference. Bus calls block
 * the calling thread, but each batch shares one timeout. ScreenReaderDetector puts a time-limited
 * cache in front of a probe it is given.
 */
#include "platform/screen_reader_detect.h"
#include "platform/session_bus.h"
#include "platform/path_name.h"
#include "platform/text_case.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace {

// ---- helpers ---------------------------------------------------------------

std::string readSmallFile(const std::string& path) {
    // Reads to the end of the stream instead of asking for a size, since files under /proc report
    // a size of 0. A file that cannot be opened, such as that of a process that just ended, gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return data;
}

// ---- /proc -----------------------------------------------------------------

// Orca is a Python program: run as "orca" its process is named after the
// script, run as "python3 /usr/bin/orca" the script is the first argument.
bool isScreenReaderProcess(const std::string& dir) {
    std::string comm = readSmallFile(dir + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    bool match = comm == "orca";
    // The prefix test also takes versioned names such as "python3.11".
    if (!match && comm.rfind("python", 0) == 0) {
        const std::string cmdline = readSmallFile(dir + "/cmdline");
        const size_t end0 = cmdline.find('\0');
        if (end0 != std::string::npos) {
            const size_t end1 = cmdline.find('\0', end0 + 1);
            // Arguments in cmdline are separated by NUL bytes. For "python3", NUL,
            // "/usr/bin/orca", NUL, end0 is 7 and end1 is 21, so 13 characters are taken from
            // position 8. Without a second NUL the rest of the data is the argument.
            const std::string arg1 = cmdline.substr(end0 + 1, end1 == std::string::npos ? end1 : end1 - end0 - 1);
            match = fileNameOf(arg1) == "orca";
        }
    }
    if (!match) return false;
    // A zombie has quit already; only its parent has not noticed yet.
    const std::string stat = readSmallFile(dir + "/stat");
    // The process name stands in parentheses and may itself contain ")", so the last one is
    // searched for. In "812 (orca) S 1" it is at 9 and the state letter at 11. If the file cannot
    // be read, the process counts as running.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// ---- D-Bus -----------------------------------------------------------------

constexpr int kCallTimeoutMs = 500;
// Bounds the number of calls sent for one check, however many children the registry lists.
constexpr size_t kMaxDesktopApps = 256;

// unique_ptr does not call its deleter for a null pointer, so neither deleter needs a null test of
// its own.
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, GVariantUnref>;

// A private connection rather than GIO's shared session singleton: that one
// ends the whole process when the bus goes away.
Connection openBus(const std::string& address) {
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // On failure the returned connection is null and the error is ours to free; callers see only
    // an empty Connection.
    if (error) g_error_free(error);
    return Connection(c);
}

// One method call for callAll. GDBus turns a reply whose type differs from `replyType` into an
// error, so a non-null reply can be unpacked with the matching format without another check.
struct Call {
    std::string destination, path, interface, method;
    GVariant* parameters;  // floating, consumed by the call
    const char* replyType;
};

// Sends every call at once and waits for all replies (or their timeouts), so
// one application that does not answer costs one timeout, not one per
// application.  The replies are dispatched in a private main context: the
// GUI's own loop is not run from here.  A failed call leaves a null entry.
std::vector<Variant> callAll(GDBusConnection* bus, std::vector<Call> calls) {
    struct State {
        size_t pending = 0;
        std::vector<Variant> replies;
    } state;
    struct Slot {
        State* state;
        size_t index;
    };
    state.replies.resize(calls.size());
    // Sized once before the first call, because the callbacks hold pointers to its elements;
    // growing it later would leave those pointers dangling.
    std::vector<Slot> slots(calls.size());

    GMainContext* context = g_main_context_new();
    // GDBus delivers a reply to the context that was the thread's default when the call was made,
    // so this push must come before the calls and the pop after the last reply.
    g_main_context_push_thread_default(context);
    for (size_t i = 0; i < calls.size(); ++i) {
        slots[i] = {&state, i};
        ++state.pending;
        // The no-auto-start flag keeps the question from launching the service it asks about.
        g_dbus_connection_call(
            bus, calls[i].destination.c_str(), calls[i].path.c_str(), calls[i].interface.c_str(),
            calls[i].method.c_str(), calls[i].parameters, G_VARIANT_TYPE(calls[i].replyType),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* slot = static_cast<Slot*>(data);
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (error) g_error_free(error);
                slot->state->replies[slot->index].reset(reply);
                // Counted down on failure as well. The loop below ends only at zero, and it must
                // not end earlier, since the callbacks write to `state` and `slots` on this stack
                // frame.
                --slot->state->pending;
            },
            &slots[i]);
    }
    while (state.pending > 0) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::move(state.replies);
}

Variant callOne(GDBusConnection* bus, Call call) {
    std::vector<Call> calls;
    calls.push_back(std::move(call));
    // One call gives exactly one entry, possibly null, so front() is always there.
    return std::move(callAll(bus, std::move(calls)).front());
}

Variant getProperty(GDBusConnection* bus, const std::string& destination, const std::string& path,
                    const char* interface, const char* property) {
    Variant reply = callOne(bus, {destination, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, property), "(v)"});
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking "v" hands over a new reference to the inner value, which stays valid after the
    // reply is released and is owned by the returned Variant.
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
}

// No answer or a value of another type gives nullopt, so that it is not mistaken for a setting
// that is switched off.
std::optional<bool> screenReaderEnabledSetting(GDBusConnection* session) {
    Variant value = getProperty(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "ScreenReaderEnabled");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(value.get()) != FALSE;
}

// The environment variable wins and needs no session bus, so `session` may be null here.
std::string accessibilityBusAddress(GDBusConnection* session) {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return env;
    if (!session) return {};
    Variant reply = callOne(session, {"org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)"});
    if (!reply) return {};
    const gchar* address = nullptr;
    // "&s" borrows the text from inside `reply`; the return statement copies it into a string
    // before `reply` is released.
    g_variant_get(reply.get(), "(&s)", &address);
    return address ? address : "";
}

// True when an application on the accessibility desktop is named "orca", false when the registry
// answered but none is, nullopt when the registry did not answer. It takes three batches of calls:
// the children, their process ids, then their names.
std::optional<bool> orcaOnDesktop(GDBusConnection* a11y) {
    Variant children = callOne(a11y, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                      "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"});
    if (!children) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> apps;  // bus name, object path
    GVariantIter* iter = nullptr;
    g_variant_get(children.get(), "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    // The borrowed strings belong to `children`, so they are copied into `apps`. The size is
    // tested first, so no entry is read beyond the limit.
    while (apps.size() < kMaxDesktopApps && g_variant_iter_next(iter, "(&s&o)", &name, &path))
        apps.emplace_back(name, path);
    g_variant_iter_free(iter);
    if (apps.empty()) return false;

    // Our own accessibility bridge answers only from the GUI loop, which is
    // busy running this very check: asking it would just wait for the
    // timeout.  So learn who owns each name first and skip ourselves.
    std::vector<Call> pidCalls;
    for (const auto& app : apps)
        pidCalls.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", app.first.c_str()), "(u)"});
    const std::vector<Variant> pids = callAll(a11y, std::move(pidCalls));

    std::vector<Call> nameCalls;
    for (size_t i = 0; i < apps.size(); ++i) {
        guint32 pid = 0;
        if (pids[i]) g_variant_get(pids[i].get(), "(u)", &pid);
        // Replies keep the order of the calls, so pids[i] belongs to apps[i]. A failed lookup
        // leaves 0, and that application is still asked for its name.
        if (pid != 0 && pid_t(pid) == getpid()) continue;
        nameCalls.push_back({apps[i].first, apps[i].second, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)"});
    }
    for (const Variant& reply : callAll(a11y, std::move(nameCalls))) {
        if (!reply) continue;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        // Takes ownership at once so that the value is released on the early return too.
        Variant owned(value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
            equalsNoCase(g_variant_get_string(value, nullptr), "orca"))
            return true;
    }
    return false;
}

}  // namespace

// A missing or unrecognised value, including an empty one, gives nullopt, which leaves the
// decision to detection.
std::optional<bool> parseScreenReaderOverride(const char* value) {
    if (!value) return std::nullopt;
    const std::string v = value;
    for (const char* yes : {"1", "yes", "true", "on"})
        if (equalsNoCase(v, yes)) return true;
    for (const char* no : {"0", "no", "false", "off"})
        if (equalsNoCase(v, no)) return false;
    return std::nullopt;
}

// An empty list means /proc was read and held no match; nullopt means it could not be opened.
std::optional<std::vector<pid_t>> screenReaderProcesses() {
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    std::vector<pid_t> found;
    const uid_t me = geteuid();
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const std::string dir = std::string("/proc/") + name;
        struct stat st {};
        // A process may end between the listing and this call, in which case it is skipped. The
        // owner test leaves out screen readers run by other users.
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        if (isScreenReaderProcess(dir)) found.push_back(pid_t(std::strtol(name, nullptr, 10)));
    }
    closedir(proc);
    return found;
}

// The two questions are independent: without a session bus, the accessibility bus can still be
// reached through its environment variable. A field left empty means that its source gave no
// answer.
AtspiScreenReaderState queryAtspiScreenReader() {
    AtspiScreenReaderState state;
    Connection session = openBus(sessionBusAddress());
    if (session) state.screenReaderEnabled = screenReaderEnabledSetting(session.get());
    if (Connection a11y = openBus(accessibilityBusAddress(session.get()))) state.orcaOnDesktop = orcaOnDesktop(a11y.get());
    return state;
}

// For example, with an empty process list, no desktop answer and the setting on, the result is
// false, because /proc was looked at. With `processes` nullopt instead, the same setting gives
// true.
bool screenReaderFrom(const std::optional<std::vector<pid_t>>& processes, const AtspiScreenReaderState& atspi) {
    if (processes && !processes->empty()) return true;
    if (atspi.orcaOnDesktop.value_or(false)) return true;
    // The setting outlives the screen reader, so it decides only when
    // neither the processes nor the desktop could be looked at.
    if (!processes && !atspi.orcaOnDesktop) return atspi.screenReaderEnabled.value_or(false);
    return false;
}

bool detectScreenReader() {
    if (auto forced = parseScreenReaderOverride(std::getenv("VOX_SCREEN_READER"))) return *forced;
    const auto processes = screenReaderProcesses();
    // Returning here spares the bus calls, which can run to five batches one after another:
    // setting, address, children, process ids and names. At 500 ms each, silent services could
    // hold the caller for about 2.5 seconds, besides the time to connect.
    if (processes && !processes->empty()) return true;
    return screenReaderFrom(processes, queryAtspiScreenReader());
}

// The probe and the clock are passed in, so the caching can be driven without real time or a real
// desktop. Both must be callable, as they are invoked without a check.
ScreenReaderDetector::ScreenReaderDetector(std::function<bool()> probe, std::function<Clock::time_point()> now,
                                           Clock::duration maxAge)
    : probe_(std::move(probe)), now_(std::move(now)), maxAge_(maxAge) {}

bool ScreenReaderDetector::screenReaderRunning() {
    const Clock::time_point t = now_();
    // The first call always probes, whatever the clock says. With a maxAge of 2 s and a probe at
    // 10 s, a call at 11.9 s returns the stored answer and one at 12 s probes again.
    if (!known_ || t - checkedAt_ >= maxAge_) {
        running_ = probe_();
        known_ = true;
        // Stores the time read before the probe, so a slow probe counts towards the age of its own
        // answer.
        checkedAt_ = t;
    }
    return running_;
}
