// The part of libmpv's client API the video player uses, declared here so
// that the build needs no libmpv headers: the library is opened at run time
// (video_player.cpp) and a machine without it still runs the player.
//
// The values are those of the stable client API (versions 1 and 2 agree on
// every one used here); the structs are the leading fields of the library's
// own, which is all that is read of them.
#pragma once

#include <cstdint>

namespace video::mpv {

struct Handle;  // mpv_handle

enum Format : int {
    FormatNone = 0,
    FormatString = 1,
    FormatFlag = 3,
    FormatInt64 = 4,
    FormatDouble = 5,
};

enum EventId : int {
    EventNone = 0,
    EventShutdown = 1,
    EventCommandReply = 5,
    EventStartFile = 6,
    EventEndFile = 7,
    EventFileLoaded = 8,
    EventPlaybackRestart = 21,
    EventPropertyChange = 22,
};

enum EndFileReason : int {
    EndEof = 0,
    EndStop = 2,
    EndQuit = 3,
    EndError = 4,
    EndRedirect = 5,
};

struct Event {
    EventId event_id;
    int error;
    uint64_t reply_userdata;
    void* data;
};

struct EventProperty {
    const char* name;
    Format format;
    void* data;
};

struct EndFileData {
    int reason;  // EndFileReason
    int error;   // an mpv error code when reason is EndError
};

}  // namespace video::mpv
