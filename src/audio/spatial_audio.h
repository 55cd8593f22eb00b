// 3D audio: places a stereo signal on virtual loudspeakers around the
// listener and renders them for headphones through head-related impulse
// responses (HRIRs) read from a SOFA file.
//
// Two layouts: Binaural puts L and R on two speakers at -width and +width
// degrees (turned by -rotation); 5.1 Surround feeds five or six speakers
// (front left/right at rotation -/+ width, centre, two surrounds and, with
// the rear speaker on, a rear centre) from an upmix of L and R.
//
// Work is done in blocks of 128 frames.  Frames wait in an input FIFO (up
// to 256) until a block is complete; rendered frames wait in an output FIFO
// (up to 16384) that starts every reset holding one block of silence, so
// the rendered signal lags the input by 128 frames.  The HRIRs are applied
// by uniformly partitioned overlap-save convolution (FFT size 256); as the
// layout is linear in L and R, each block costs two forward and two inverse
// FFTs whatever the number of speakers.
//
// A direction picks the nearest measured HRIR.  When width, rotation,
// listener position, rear speaker or layout change the speakers' HRIRs, the
// block in which the change lands is rendered with the old and the new
// HRIRs and crossfaded linearly over its 128 frames, so nothing clicks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The SOFA file HRIRs are read from; by default the one libmysofa installs.
// GUI thread; the next initialisation uses it.
void setHrtfFilePath(const std::string& path);
const std::string& hrtfFilePath();
inline constexpr const char* kDefaultHrtfFile = "/usr/share/libmysofa/default.sofa";

// What the processing reads once per buffer.
struct SpatialParams {
    float blend = 1;     // share of the rendered signal, 0..1 (0 leaves the buffer untouched)
    float width = 45;    // degrees between straight ahead and each front speaker
    float rotation = 0;  // degrees; turns the whole image
    float x = 0, y = 0, z = 0;  // listener position, in speaker-circle radii
};

class SpatialAudioEngine {
public:
    static constexpr int kBlock = 128;
    static constexpr int kInputCapacity = 256;
    static constexpr int kOutputCapacity = 16384;

    SpatialAudioEngine();
    ~SpatialAudioEngine();
    SpatialAudioEngine(const SpatialAudioEngine&) = delete;
    SpatialAudioEngine& operator=(const SpatialAudioEngine&) = delete;

    // GUI thread.  Makes the engine ready for `sampleRate` with the HRIRs of
    // hrtfFilePath(), resampled to that rate; plans FFTs and allocates every
    // buffer process() uses.  True at once when already ready for that rate
    // and file (the FIFOs and filters carry over).  On failure the engine is
    // torn down (not ready), false is returned and errorText() says why,
    // naming the file.  The file is read again on every call until it loads.
    bool init(int sampleRate);
    // Empty after a successful init; GUI thread.
    const std::string& errorText() const { return error_; }
    bool ready() const { return ready_.load(std::memory_order_acquire); }

    // GUI thread.  Switching the layout resets the FIFOs (one block of
    // silence again) and the convolution state; the HRIRs are kept.
    void setSurround(bool surround);
    bool surround() const { return surround_.load(std::memory_order_relaxed); }
    // Any thread; the next block takes it (crossfaded like any other change).
    void setRearCenter(bool on) { rearCenter_.store(on, std::memory_order_relaxed); }

    enum class Outcome {
        Untouched,  // not stereo, blend <= 0, not ready, or the GUI thread holds the engine
        Processed,
        Failed,     // the rendering went wrong; the buffer is left dry and the state reset
    };
    // Mixer thread: renders `frames` interleaved frames in place and mixes
    // blend x rendered + (1 - blend) x dry; only 2-channel buffers are
    // touched.  Never waits: when init or setSurround holds the engine the
    // buffer passes untouched.  Allocates nothing.  Must not be called from
    // two threads at once.
    Outcome process(float* buffer, uint32_t frames, int channels, const SpatialParams& params);

    // Where the processing was, for the report of a failure: the outer step
    // (1 entry, 2 stereo, 3 ready, 4 blend positive, 5 and 6 around the
    // processing, 11 done) and the inner one (100 start, 120 fill, 130
    // deinterleave, 150 surround, 160 binaural, 170 done, 180 keep the rest,
    // 190 mix, 195 drop, 200 end).  Read after a Failed outcome.
    int outerStep() const { return outer_.load(std::memory_order_relaxed); }
    int innerStep() const { return inner_.load(std::memory_order_relaxed); }

private:
    struct Rig;
    void resetState(Rig& rig);
    // One block from rig's block buffers into its wet buffers; false when
    // the result is not finite.
    bool renderBlock(Rig& rig, const SpatialParams& params);

    std::mutex lock_;
    std::unique_ptr<Rig> rig_;  // swapped under lock_
    std::atomic<bool> ready_{false};
    std::atomic<bool> surround_{false};
    std::atomic<bool> rearCenter_{true};
    std::atomic<int> outer_{0}, inner_{0};
    std::string error_;
};

// The one engine of the program: made on the first call, never destroyed
// (its processing may still run on a stream being torn down).
SpatialAudioEngine& get3DEngine();
// GUI thread: get3DEngine().init(sampleRate).
bool init3DEngine(int sampleRate);
// GUI thread: the layout (true 5.1 Surround) and the rear centre speaker.
void set3DMode(bool surround);
void set3DRearCenter(bool on);
