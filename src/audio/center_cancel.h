// Center cancel: removes or keeps what is panned to the middle of a stereo
// signal.
//
// A positive amount (0..1) removes centre-panned content in the frequency
// domain: frames of N = 4096 samples every H = 1024 samples, Hann window,
// per-bin gains from how much of a bin is common to both channels and how
// close their phases are, windowed overlap-add.  The output lags the input
// by N - 1 frames (silence at first).  A negative amount (-1..0) narrows
// the image toward the centre in the time domain (-1 = both channels carry
// the mid signal); 0 leaves the buffer alone.
//
// One object serves one stream of audio at a time.  The constructor and
// destructor plan and free FFTs, which must not run concurrently with other
// FFT planning (construct on the GUI thread).  process() allocates nothing
// and may run on the mixer thread; it must not be called from two threads
// at once.
#pragma once

#include <cstdint>
#include <vector>

class CenterCanceller {
public:
    static constexpr int kFrameSize = 4096;            // N
    static constexpr int kHop = kFrameSize / 4;        // H
    static constexpr int kLatency = kFrameSize - 1;    // frames of start-up silence

    CenterCanceller();
    ~CenterCanceller();
    CenterCanceller(const CenterCanceller&) = delete;
    CenterCanceller& operator=(const CenterCanceller&) = delete;

    // Processes `frames` interleaved frames in place.  `amount` is clamped
    // to -1..1.  Only 2-channel buffers are touched.  The spectral state is
    // kept across calls, tracks and changes of sign (as a stream continues).
    void process(float* buffer, uint32_t frames, int channels, float amount);

private:
    void processBlock(float amount);
    // Writes the next `frames` ready ring samples to interleaved `out` and
    // clears them in the ring; silence where none are ready yet.
    void readOut(float* out, uint32_t frames);

    struct Fft;
    Fft* fft_;
    std::vector<float> window_;
    std::vector<float> inL_, inR_;      // N input samples, fill_ of them valid
    int fill_ = 0;
    std::vector<float> ringL_, ringR_;  // 2N overlap-add ring
    uint64_t readPos_ = 0;
    uint64_t pending_ = 0;              // ring samples ready to be played
};
