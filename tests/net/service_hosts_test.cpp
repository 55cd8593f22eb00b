// Where requests go: the public services unless the settings file names
// another server.
#include "net/service_hosts.h"

#include "persistence/settings_store.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(ServiceHosts, SettingsFilePointsServicesElsewhere) {
    const std::string ini = testsupport::tempDir("service-hosts") + "/Voxtrellian.ini";
    std::ofstream(ini) << "[Network]\nIHeartRadioUrl = http://127.0.0.1:8080/\n"
                          "TuneInUrl=file:///etc\nITunesUrl=\n";
    useSettingsPath(ini);
    loadSettings();
    EXPECT_EQ(serviceBaseUrl(WebService::IHeartRadio), "http://127.0.0.1:8080");
    // Not a web address, or empty: the public service.
    EXPECT_EQ(serviceBaseUrl(WebService::TuneIn), "http://opml.radiotime.com");
    EXPECT_EQ(serviceBaseUrl(WebService::ITunes), "https://itunes.apple.com");
    EXPECT_EQ(serviceBaseUrl(WebService::RadioBrowser), "https://de1.api.radio-browser.info");

    // A later load without the key goes back to the public service.
    std::ofstream(ini) << "[Network]\n";
    loadSettings();
    EXPECT_EQ(serviceBaseUrl(WebService::IHeartRadio), "https://api.iheart.com");
}
