// Error codes of the audio library layer.
//
// Every call that can fail records one of these in a per-thread "last error"
// slot (see lastError()).  The numbers are stable: the player's message tables
// key on them, so never renumber an existing code.
#pragma once

namespace al {

enum class Error : int {
    Ok = 0,
    Memory = 1,        // out of memory
    FileOpen = 2,      // file (or URL) could not be opened / connected
    Driver = 3,        // no usable output driver
    BufferLost = 4,
    Handle = 5,        // invalid or already freed handle
    Format = 6,        // unsupported sample format
    Position = 7,      // invalid position
    Init = 8,          // output not initialised
    Start = 9,         // output could not be started
    Ssl = 10,          // TLS not available / failed
    Already = 14,      // already initialised / already in that state
    NotAudio = 17,     // no audio track in the file
    NoChannel = 18,
    IllegalType = 19,  // illegal parameter type (e.g. wrong effect parameter struct)
    IllegalParam = 20, // illegal parameter value
    No3D = 21,
    Device = 23,       // illegal device number
    NoPlay = 24,       // not playing
    Frequency = 25,    // illegal sample rate
    NotFile = 27,      // the stream is not a file stream
    NoHw = 29,
    Empty = 31,        // the file holds no sample data
    NoNet = 32,        // no network connection / host not found
    Create = 33,       // could not create the file (encoders)
    NoFx = 34,         // effect not available
    NotAvailable = 37, // the requested data (tags, attribute) is not available
    Decode = 38,       // the channel is a decoding channel (cannot be played)
    Timeout = 40,      // connection timed out
    FileForm = 41,     // unsupported file format
    Speaker = 42,
    Version = 43,
    Codec = 44,        // required codec not available
    Ended = 45,        // the channel has ended
    Busy = 46,         // the device is busy
    Unstreamable = 47,
    Cancelled = 48,    // the caller gave up (a URL open was cancelled)
    HttpStatus = 49,   // the server answered with an error status (lastHttpStatus() tells which)
    NotStream = 50,    // connected, but the answer was no stream (a head too large to be one)
    Unknown = -1,
};

// The last error set by a layer call on the calling thread.
Error lastError();
// Used by the layer's own modules; callers never need it.
void setLastError(Error e);
// The status of the last HTTP answer refused with Error::HttpStatus on the
// calling thread (404, 500, ...); 0 when none.
int lastHttpStatus();
void setLastHttpStatus(int status);

// Short English description, for logs and the render tool.
const char* errorName(Error e);

}  // namespace al
