// One entry of a YouTube search or playlist listing.
#pragma once

#include <string>

namespace youtube {

struct YouTubeResult {
    std::string id;        // the video id; required
    std::string title;     // required, except for a result made from a pasted address (id only)
    std::string channel;   // may be empty
    std::string duration;  // as the service writes it ("3:25"); may be empty
};

}  // namespace youtube
