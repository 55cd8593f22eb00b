#include "net/service_hosts.h"

#include <array>
#include <mutex>

namespace {

constexpr std::array<const char*, 8> kDefaults = {
    "https://de1.api.radio-browser.info",  // RadioBrowser
    "http://opml.radiotime.com",           // TuneIn: its OPML search is plain http
    "https://api.iheart.com",              // IHeartRadio
    "https://itunes.apple.com",            // ITunes
    "https://www.googleapis.com",          // YouTubeDataApi
    "https://www.youtube.com",             // YouTubeSite
    "https://api.github.com",              // GitHubApi
    "https://github.com",                  // GitHubWeb
};

std::mutex g_lock;
std::array<std::string, kDefaults.size()> g_overrides;

}  // namespace

std::string serviceBaseUrl(WebService service) {
    size_t i = size_t(service);
    std::lock_guard lock(g_lock);
    return g_overrides[i].empty() ? kDefaults[i] : g_overrides[i];
}

void setServiceBaseUrl(WebService service, std::string baseUrl) {
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
    std::lock_guard lock(g_lock);
    g_overrides[size_t(service)] = std::move(baseUrl);
}
