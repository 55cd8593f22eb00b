// Convolution reverb: a stereo signal convolved with an impulse response
// (IR) read from an audio file.
//
// Uniformly partitioned convolution in the frequency domain: the IR is cut
// into P partitions of B = 1024 frames, each turned into the spectrum of an
// N = 2048 point frame (the partition followed by B zeros); every B input
// frames the newest input block goes through the same transform into a
// delay line of P spectra, and the sum of the delay line times the IR
// spectra, turned back and overlap-added, is the next B frames of the wet
// signal.  The wet signal is therefore exactly B frames late; the dry part
// is not delayed.  Left input is convolved with the IR's left channel and
// right with its right (a mono IR serves both).
//
// FFTs are FFTW single precision.  The plans are made once, on the first
// construction, and kept for the process; constructing and destroying
// happen on the GUI thread (FFTW planning is not thread-safe).  process()
// allocates nothing and may run on the mixer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The running convolution of one IR at one sample rate.
class PartitionedConvolver {
public:
    static constexpr int kBlock = 1024;             // B: frames per partition
    static constexpr int kFftSize = 2 * kBlock;     // N
    static constexpr int kLatency = kBlock;         // frames the wet signal lags

    // The number of partitions an IR of `frames` frames takes:
    // ceil(frames / B).
    static int partitionCount(size_t frames) { return int((frames + kBlock - 1) / kBlock); }

    // `left` and `right` are the IR at the rate of the audio it will
    // process; the shorter one counts as zero-padded.  Allocates the IR
    // spectra, the delay line and the buffers, all cleared.  GUI thread.
    PartitionedConvolver(const std::vector<float>& left, const std::vector<float>& right);
    ~PartitionedConvolver();
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    int partitions() const { return partitions_; }
    // Forgets the input heard so far (delay line, input block, pending
    // output), as at construction.  Allocates nothing.
    void reset();

    // Processes `frames` interleaved frames in place: out = wet x g x m +
    // dry x (1 - m), with m = mixPercent / 100 (clamped to 0..1) and
    // g = 10^(gainDb / 20).  Only 2-channel buffers are touched; any other
    // channel count passes unchanged.  Allocates nothing.  Not to be called
    // from two threads at once.
    void process(float* buffer, uint32_t frames, int channels, float mixPercent, float gainDb);

private:
    void processBlock();

    int partitions_ = 0;
    // Spectra are kept split (real parts, then imaginary parts), kBinsPadded
    // values each, so the multiply-accumulate runs as plain float loops.
    float* irSpectra_ = nullptr;    // [channel][partition][re | im], scaled by 1/N
    float* delayLine_ = nullptr;    // [channel][slot][re | im]
    float* accumulator_ = nullptr;  // [re | im]
    float* time_ = nullptr;         // N samples, the FFT's time side
    int newest_ = 0;                // delay-line slot of the newest input block
    std::vector<float> input_[2];   // B frames per channel, fill_ of them valid
    int fill_ = 0;
    std::vector<float> output_[2];  // 2B per channel: the block being played, then the tail
};

// Why an impulse response file could not be used.
enum class IrError {
    None,
    NotFound,     // no such file, or not a readable file
    Undecodable,  // not audio the layer can decode
    Empty,        // decodes to no samples
    TooLarge,     // more than kMaxIrBytes of float data
    TooLong,      // longer than kMaxIrSeconds
};

// The file's float data (frames x channels x 4 bytes) may not pass 100 MiB.
inline constexpr uint64_t kMaxIrBytes = 100ull * 1024 * 1024;
// Nor may it last longer than this: every second of IR costs about 43
// partitions of multiply-accumulate per channel and block on the mixer
// thread, and real rooms ring out well within it.
inline constexpr double kMaxIrSeconds = 30.0;

// An impulse response as read from its file: the first two channels (a
// mono file gives the same samples to both) at the file's own rate.
struct ImpulseResponse {
    std::string path;
    int rate = 0;          // Hz
    int channels = 0;      // in the file; channels past the second are unused
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

// Decodes `path` whole through the layer's decoding streams and checks it
// against the limits above (the length the file announces is checked
// before anything is decoded).  On failure `out` is left as it was.
// Blocks for the decoding (bounded by the limits); any thread but the
// mixer's.
IrError readImpulseResponse(const std::string& path, ImpulseResponse& out);

// The program's one convolution effect: the IR in use and the convolver
// prepared from it for the output's rate, shared between the GUI thread
// (which loads and prepares) and the mixer thread (which processes).
class Convolver {
public:
    Convolver() = default;
    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // GUI thread.  Reads and keeps the IR; on failure the previous IR stays
    // in use.  Once the convolver has been prepared for a rate, the new IR
    // is made ready for that rate at once, so a playing effect changes over
    // to it.
    IrError loadImpulseResponse(const std::string& path);
    bool loaded() const { return bool(ir_); }
    // GUI thread.  Drops the IR and the running state and forgets the
    // rate: as newly made.
    void unload();
    // The IR in use; null when none is loaded.  GUI thread.
    const ImpulseResponse* impulseResponse() const { return ir_.get(); }

    // GUI thread.  Makes the running state for audio at `rate` Hz (the IR
    // resampled to it when the rates differ) and clears it: the effect
    // starts afresh, as for a new stream.  The rate is kept for an IR
    // loaded later.  False without an IR, and when the state could not be
    // made (out of memory): the effect then passes the sound unchanged.
    bool prepareConvolver(int rate);
    // The rate last prepared for; 0 before the first prepareConvolver.
    int preparedRate() const { return rate_; }
    // Partitions of the running state; 0 when not prepared.
    int partitions() const;

    // Mixer thread: convolves `frames` interleaved frames in place (see
    // PartitionedConvolver::process).  Passes the buffer unchanged when
    // nothing is prepared, for other than 2 channels, and for the one
    // buffer during which the GUI thread swaps in a new state (it never
    // waits for the GUI thread).
    void process(float* buffer, uint32_t frames, int channels, float mixPercent, float gainDb);

private:
    void install(std::unique_ptr<PartitionedConvolver> next);

    std::unique_ptr<ImpulseResponse> ir_;
    int rate_ = 0;                 // the rate asked for last
    int preparedRate_ = 0;         // the rate of active_
    // Counts the IRs loaded, so a state made from an older one is rebuilt.
    uint64_t irGeneration_ = 0;
    uint64_t preparedGeneration_ = 0;  // the IR the running state was made from
    // Held by the mixer while it processes (try-lock only) and by the GUI
    // thread while it swaps or clears the running state.
    mutable std::mutex running_;
    std::unique_ptr<PartitionedConvolver> active_;
};
