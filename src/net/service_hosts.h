// Where the player's web services live.  Each service is reached through a
// base URL ("scheme://host[:port]", no trailing slash) to which requests
// append their path and query.  The defaults are the public services;
// tests, and users behind a mirror, point a service elsewhere.
//
// Thread-safe: requests read these on worker threads.
#pragma once

#include <string>

enum class WebService {
    RadioBrowser,
    TuneIn,
    IHeartRadio,
    ITunes,
    YouTubeDataApi,  // the YouTube Data API v3 (search with a key)
    YouTubeSite,     // watch and playlist addresses handed to yt-dlp
    GitHubApi,       // release feeds: yt-dlp's and the player's own
    GitHubWeb,       // release downloads
};

std::string serviceBaseUrl(WebService service);
// An empty `baseUrl` restores the default.  A trailing '/' is dropped.
void setServiceBaseUrl(WebService service, std::string baseUrl);
