/*
 * Keeps the last error and the last HTTP status in two independent per-thread slots, and maps
 * error codes to fixed English text. Setters overwrite their slot and getters leave it as it was,
 * so a value stays until the same thread stores another.
 */
#include "audiolib/errors.h"

namespace al {

namespace {
// A failure recorded on a worker thread is invisible to other threads, so read it on the thread
// that made the call.
thread_local Error tlsLastError = Error::Ok;
thread_local int tlsLastHttpStatus = 0;
}

Error lastError() { return tlsLastError; }
void setLastError(Error e) { tlsLastError = e; }
int lastHttpStatus() { return tlsLastHttpStatus; }
// Leaves the error slot alone; a caller reporting a refused answer has to set Error::HttpStatus
// separately.
void setLastHttpStatus(int status) { tlsLastHttpStatus = status; }

// Returns string literals, never null, so the result stays valid for the whole run and must not be
// freed.
const char* errorName(Error e) {
    switch (e) {
        case Error::Ok: return "ok";
        case Error::Memory: return "out of memory";
        case Error::FileOpen: return "could not open the file";
        case Error::Driver: return "no output driver";
        case Error::Handle: return "invalid handle";
        case Error::Format: return "unsupported sample format";
        case Error::Position: return "invalid position";
        case Error::Init: return "output not initialised";
        case Error::Start: return "output could not start";
        case Error::Ssl: return "TLS failure";
        case Error::Already: return "already done";
        case Error::NotAudio: return "no audio track";
        case Error::IllegalType: return "illegal parameter type";
        case Error::IllegalParam: return "illegal parameter";
        case Error::Device: return "illegal device";
        case Error::NoPlay: return "not playing";
        case Error::NotFile: return "not a seekable stream";
        case Error::Empty: return "no sample data";
        case Error::NoNet: return "no network connection";
        case Error::Create: return "could not create the file";
        case Error::NoFx: return "effect not available";
        case Error::NotAvailable: return "not available";
        case Error::Decode: return "decoding channel";
        case Error::Timeout: return "connection timed out";
        case Error::FileForm: return "unsupported file format";
        case Error::Codec: return "codec not available";
        case Error::Ended: return "channel has ended";
        case Error::Busy: return "device busy";
        case Error::Cancelled: return "cancelled";
        case Error::HttpStatus: return "the server answered with an error status";
        case Error::NotStream: return "the answer is not a stream";
        // Also catches listed codes without a case, such as Frequency (25), and integers cast from
        // outside the enum.
        default: return "unknown error";
    }
}

}  // namespace al
