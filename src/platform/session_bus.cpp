/*
 * Builds the address from environment variables and one stat call without connecting, so a
 * returned address does not prove that a bus answers.
 */
#include "platform/session_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

std::string sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a)
        return g_str_has_prefix(a, "disabled:") ? std::string() : std::string(a);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    // A raw comma or semicolon would end the value early, so a comma becomes %2C; the caller frees
    // the result.
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}
