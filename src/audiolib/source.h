// Internal: a producer of decoded audio behind a stream handle.
//
// A Source is owned by exactly one channel and is only ever called with that
// channel's lock held, so implementations need no locking of their own,
// except for what tags()/meta may be asked for from other threads (see
// below).  Because callers that must answer at once (lengths, positions,
// stop, free) wait for that lock, no call may wait on the network: a
// network source hands over what it has and does network work on a thread
// of its own.
#pragma once

#include "audiolib/audiolib.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace al {

class Source {
public:
    virtual ~Source() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // Reads up to `frames` interleaved float frames into `out`.  Returns the
    // frames written; 0 means the end (errors while decoding end the stream).
    virtual size_t read(float* out, size_t frames) = 0;
    // Total length in frames; -1 when unknown (endless network stream).
    virtual int64_t lengthFrames() const = 0;
    // Moves the read position to `frame`; false when the source cannot seek.
    // A network source only records the target (its thread gets there) and
    // reads come up empty until it has.
    virtual bool seek(int64_t frame) = 0;
    // Tags of one type; false when the source has none of that type.  May be
    // called from any thread (implementations guard live data themselves).
    virtual bool tags(TagType, std::vector<std::string>&) const { return false; }
    // The container's chapters, read at open (so any thread); false when
    // it has none.
    virtual bool chapters(std::vector<ChapterMark>&) const { return false; }
    // Average bitrate in kbps (0 when unknown) and whether it varies.
    virtual float bitrateKbps() const { return 0; }
    virtual bool variableBitrate() const { return false; }
    virtual std::string filename() const { return {}; }
    // Sources whose output frames do not map one to one onto their input
    // (tempo) report the input position of the next frame read() returns;
    // -1 means "count the frames read".
    virtual int64_t positionFrames() const { return -1; }
    // Whether a 0 from read() means the end.  Only sources that can come up
    // empty before their end (tempo over a stalled network stream) say no.
    virtual bool finished() const { return true; }
    // MIDI sources: replace the SoundFont; false for every other source.
    virtual bool setSoundFont(const std::string&) { return false; }
};

struct NetOptions {
    std::string userAgent;
    int timeoutMs = 30000;
    int bufferMs = 10000;
    int prebufPercent = 50;
    // Called (on the decoding thread) each time the in-band metadata string
    // changes.  Must only post/queue.
    std::function<void()> onMeta;
    // The open gives up with Error::Cancelled once either becomes true.
    // Watched only while the open runs.
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* cancelAll = nullptr;
};

struct MidiOptions {
    std::string soundFont;  // path; "" = none (silence with a warning-free open)
    int voices = 256;
    bool sincInterp = false;
    int rate = 44100;
};

// Each sets `err` and returns null on failure.  `frameThreads`: see
// DecodeThreads in audiolib.h.
std::unique_ptr<Source> openFileSource(const std::string& path, Error& err, bool frameThreads = false);
std::unique_ptr<Source> openUrlSource(const std::string& url, const NetOptions& opt, Error& err);
std::unique_ptr<Source> openMidiSource(const std::string& path, const MidiOptions& opt, Error& err);
// True when the file starts like a Standard MIDI File (or RIFF RMID).
bool looksLikeMidi(const std::string& path);

}  // namespace al
