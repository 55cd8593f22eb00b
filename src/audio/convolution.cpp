/*
 * Convolves stereo audio with an impulse response (IR) by uniformly partitioned FFT convolution.
 * readImpulseResponse() decodes a file into left and right samples, Convolver keeps them and
 * resamples them to the playback rate, and PartitionedConvolver holds the spectra and the running
 * audio state. A new PartitionedConvolver is built completely before install() swaps it in under
 * running_, the mutex that process() only tries to take. Sound needs both a loaded IR and a
 * prepared rate, in either order.
 */
#include "audio/convolution.h"

#include "audiolib/audiolib.h"

#include <fftw3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int B = PartitionedConvolver::kBlock;
constexpr int N = PartitionedConvolver::kFftSize;
constexpr int kBins = N / 2 + 1;
// Whole vectors of any width, and every spectrum starts as aligned as the
// first (FFTW's new-array execute needs the planning arrays' alignment).
constexpr int kBinsPadded = (kBins + 15) / 16 * 16;
// Rounding up to 16 means that 1025 bins, for example, would take 1040 floats per part. The
// padding is zeroed on allocation and the transforms do not write it, so multiplying across it
// changes nothing.
constexpr size_t kSpectrum = 2 * size_t(kBinsPadded);  // real parts, then imaginary parts

// Real-input transforms of N points with split complex sides, planned once
// for the process and run on whichever arrays a convolver hands them.
struct Plans {
    fftwf_plan forward;
    fftwf_plan inverse;
};

const Plans& plans() {
    // The static initialiser runs once even if several threads arrive together. If it throws, the
    // next call tries again.
    static const Plans made = [] {
        float* time = fftwf_alloc_real(N);
        float* spectrum = fftwf_alloc_real(kSpectrum);
        fftwf_iodim dim{N, 1, 1};
        Plans p;
        // The imaginary part lies kBinsPadded floats after the real part. Each later execute call
        // must keep that distance, as FFTW builds it into a split plan.
        p.forward = fftwf_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time, spectrum, spectrum + kBinsPadded,
                                                  FFTW_ESTIMATE);
        p.inverse = fftwf_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, spectrum, spectrum + kBinsPadded, time,
                                                  FFTW_ESTIMATE);
        fftwf_free(time);
        fftwf_free(spectrum);
        if (!p.forward || !p.inverse) throw std::bad_alloc();
        return p;
    }();
    return made;
}

// Returns zeroed, FFTW-aligned memory of at least one float, to be released with fftwf_free().
// Failure throws instead of returning null.
float* allocFloats(size_t count) {
    float* p = fftwf_alloc_real(std::max<size_t>(count, 1));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, sizeof(float) * std::max<size_t>(count, 1));
    return p;
}

// acc = x * h over the split spectra.  A fixed count of whole vectors, so
// the compiler runs it several bins at a time.
void multiply(float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
              const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm) {
    for (int k = 0; k < kBinsPadded; ++k) {
        accRe[k] = xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] = xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

// acc += x * h.
void multiplyAdd(float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                 const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm) {
    for (int k = 0; k < kBinsPadded; ++k) {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

}  // namespace

// Both channels get the partition count of the longer one; the shorter is filled up with silent
// partitions.
PartitionedConvolver::PartitionedConvolver(const std::vector<float>& left, const std::vector<float>& right) {
    const Plans& p = plans();
    const size_t frames = std::max(left.size(), right.size());
    partitions_ = partitionCount(frames);
    const size_t perChannel = size_t(partitions_) * kSpectrum;
    // The destructor does not run when a constructor throws, so buffers already allocated are
    // released here.
    try {
        irSpectra_ = allocFloats(2 * perChannel);
        delayLine_ = allocFloats(2 * perChannel);
        accumulator_ = allocFloats(kSpectrum);
        time_ = allocFloats(N);
    } catch (...) {
        fftwf_free(irSpectra_);
        fftwf_free(delayLine_);
        fftwf_free(accumulator_);
        fftwf_free(time_);
        throw;
    }
    // The inverse transform is unscaled; 1/N goes into the IR once here.
    const float scale = 1.0f / float(N);
    const std::vector<float>* ir[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& h = *ir[c];
        for (int j = 0; j < partitions_; ++j) {
            const size_t from = size_t(j) * B;
            // An IR of 2 * B + 10 samples gives counts of B, B and 10; a partition past the end of
            // its channel gets 0 and stays silent.
            const size_t count = from < h.size() ? std::min<size_t>(B, h.size() - from) : 0;
            std::fill(time_, time_ + N, 0.0f);
            if (count) std::copy(h.begin() + long(from), h.begin() + long(from + count), time_);
            // Spectra are stored channel by channel, then partition by partition. The delay line
            // uses the same layout, with input blocks in place of partitions.
            float* spectrum = irSpectra_ + size_t(c) * perChannel + size_t(j) * kSpectrum;
            fftwf_execute_split_dft_r2c(p.forward, time_, spectrum, spectrum + kBinsPadded);
            for (size_t k = 0; k < kSpectrum; ++k) spectrum[k] *= scale;
        }
    }
    for (int c = 0; c < 2; ++c) {
        input_[c].assign(B, 0.0f);
        output_[c].assign(2 * B, 0.0f);
    }
    reset();
}

PartitionedConvolver::~PartitionedConvolver() {
    fftwf_free(irSpectra_);
    fftwf_free(delayLine_);
    fftwf_free(accumulator_);
    fftwf_free(time_);
}

// Forgets the audio heard so far, so no old reverb tail leaks into what follows. The IR spectra
// stay, which makes this far cheaper than building a new object.
void PartitionedConvolver::reset() {
    std::fill(delayLine_, delayLine_ + 2 * size_t(partitions_) * kSpectrum, 0.0f);
    for (int c = 0; c < 2; ++c) {
        std::fill(input_[c].begin(), input_[c].end(), 0.0f);
        std::fill(output_[c].begin(), output_[c].end(), 0.0f);
    }
    fill_ = 0;
    newest_ = 0;
}

void PartitionedConvolver::process(float* buffer, uint32_t frames, int channels, float mixPercent, float gainDb) {
    if (channels != 2 || partitions_ == 0 || !buffer) return;
    const float m = mixPercent >= 100 ? 1.0f : mixPercent > 0 ? mixPercent / 100 : 0.0f;  // NaN: dry
    const float g = std::isfinite(gainDb) ? std::pow(10.0f, gainDb / 20) : 1.0f;
    // The gain acts on the wet part only. A mix of 25 with 20 dB gives m = 0.25 and g = 10, so wet
    // is 2.5 and dry is 0.75.
    const float wet = g * m, dry = 1 - m;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min<uint32_t>(uint32_t(B - fill_), frames - done);
        float* s = buffer + size_t(done) * 2;
        float* inL = input_[0].data() + fill_;
        float* inR = input_[1].data() + fill_;
        // output_ still holds the result of the previous full block, so the wet signal lags the
        // input by B frames while the dry signal is not delayed.
        const float* outL = output_[0].data() + fill_;
        const float* outR = output_[1].data() + fill_;
        for (uint32_t i = 0; i < n; ++i) {
            // The buffer is processed in place, so both inputs are read before either output
            // overwrites them.
            const float l = s[2 * i], r = s[2 * i + 1];
            inL[i] = l;
            inR[i] = r;
            s[2 * i] = wet * outL[i] + dry * l;
            s[2 * i + 1] = wet * outR[i] + dry * r;
        }
        fill_ += int(n);
        done += n;
        if (fill_ == B) {
            processBlock();
            fill_ = 0;
        }
    }
}

// Turns one full input block per channel into the next B output samples by overlap-add. It relies
// on N being 2 * B.
void PartitionedConvolver::processBlock() {
    const Plans& p = plans();
    const size_t perChannel = size_t(partitions_) * kSpectrum;
    float* accRe = accumulator_;
    float* accIm = accumulator_ + kBinsPadded;
    for (int c = 0; c < 2; ++c) {
        float* slots = delayLine_ + size_t(c) * perChannel;
        const float* ir = irSpectra_ + size_t(c) * perChannel;
        float* newest = slots + size_t(newest_) * kSpectrum;
        std::copy(input_[c].begin(), input_[c].end(), time_);
        // The zero half leaves room for the convolution tail; without it the tail would wrap round
        // onto the start of the block.
        std::fill(time_ + B, time_ + N, 0.0f);
        fftwf_execute_split_dft_r2c(p.forward, time_, newest, newest + kBinsPadded);

        // Partition j meets the input block j blocks old.
        for (int j = 0; j < partitions_; ++j) {
            // The delay line is a ring. With 4 partitions and newest_ at 1, j = 3 gives (1 - 3 +
            // 4) % 4 = 2, the oldest block. Adding partitions_ keeps the value from going
            // negative.
            const int slot = (newest_ - j + partitions_) % partitions_;
            const float* x = slots + size_t(slot) * kSpectrum;
            const float* h = ir + size_t(j) * kSpectrum;
            // Partition 0 overwrites the accumulator, so it needs no clearing, even though the
            // inverse transform may destroy its contents.
            if (j == 0) multiply(accRe, accIm, x, x + kBinsPadded, h, h + kBinsPadded);
            else multiplyAdd(accRe, accIm, x, x + kBinsPadded, h, h + kBinsPadded);
        }
        fftwf_execute_split_dft_c2r(p.inverse, accRe, accIm, time_);

        // The first half completes the block about to be played; the second
        // is the tail the next block adds to.
        float* out = output_[c].data();
        // This must come before the copy below, which replaces the old tail in out[B..] that is
        // added here.
        for (int k = 0; k < B; ++k) out[k] = out[B + k] + time_[k];
        std::copy(time_ + B, time_ + N, out + B);
    }
    // Advanced only after both channels are done, as they share the index. The slot it now names
    // holds the oldest block, which the next one overwrites.
    newest_ = (newest_ + 1) % partitions_;
}

// ---------------------------------------------------------------- reading ---

IrError readImpulseResponse(const std::string& path, ImpulseResponse& out) {
    // An empty file is told apart from one the decoder does not know.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return IrError::Empty;
    const al::Handle stream = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!stream) {
        switch (al::lastError()) {
            case al::Error::FileOpen: return IrError::NotFound;
            case al::Error::Empty: return IrError::Empty;
            default: return IrError::Undecodable;
        }
    }
    // Frees the stream on each return below, including the error paths.
    struct Freer {
        al::Handle h;
        ~Freer() { al::streamFree(h); }
    } freer{stream};

    al::ChannelInfo info;
    if (!al::channelGetInfo(stream, info) || info.channels < 1 || info.freq < 1) return IrError::Undecodable;
    const uint64_t bytes = al::channelGetLength(stream);
    if (bytes == al::LengthUnknown) return IrError::Undecodable;
    if (bytes == 0) return IrError::Empty;
    // The size and duration limits are checked before any sample memory is reserved.
    if (bytes > kMaxIrBytes) return IrError::TooLarge;
    const size_t channels = size_t(info.channels);
    const size_t frames = size_t(bytes / (channels * sizeof(float)));
    if (double(frames) / info.freq > kMaxIrSeconds) return IrError::TooLong;

    ImpulseResponse ir;
    ir.path = path;
    ir.rate = info.freq;
    ir.channels = info.channels;
    ir.left.reserve(frames);
    if (channels > 1) ir.right.reserve(frames);
    constexpr size_t kChunk = 16384;
    std::vector<float> chunk(kChunk * channels);
    while (ir.left.size() < frames) {
        const size_t want = std::min(kChunk, frames - ir.left.size());
        const uint32_t got = al::channelGetData(stream, chunk.data(), uint32_t(want * channels * sizeof(float)));
        if (got == al::DataError) return IrError::Undecodable;
        const size_t n = got / (channels * sizeof(float));
        if (n == 0) break;  // shorter than announced: what was there is the IR
        for (size_t f = 0; f < n; ++f) {
            // Only the first two channels are kept. A mono file gets its left channel copied to
            // the right after the loop.
            ir.left.push_back(chunk[f * channels]);
            if (channels > 1) ir.right.push_back(chunk[f * channels + 1]);
        }
    }
    if (ir.left.empty()) return IrError::Empty;
    if (channels == 1) ir.right = ir.left;
    // out is assigned only on success, so a failed read leaves the caller's object as it was.
    out = std::move(ir);
    return IrError::None;
}

// ---------------------------------------------------------------- the effect ---

IrError Convolver::loadImpulseResponse(const std::string& path) {
    // Reads into a fresh object, so a file that cannot be used leaves the current IR playing.
    auto next = std::make_unique<ImpulseResponse>();
    const IrError e = readImpulseResponse(path, *next);
    if (e != IrError::None) return e;
    ir_ = std::move(next);
    // The new generation number tells prepareConvolver() that the installed convolver belongs to
    // an older IR, even at the same rate.
    ++irGeneration_;
    if (rate_ > 0) prepareConvolver(rate_);
    return IrError::None;
}

bool Convolver::prepareConvolver(int rate) {
    if (rate <= 0) return false;
    // Stored even when no IR is loaded yet, so that a later loadImpulseResponse() can build the
    // convolver at once.
    rate_ = rate;
    if (!ir_) return false;
    if (active_ && preparedGeneration_ == irGeneration_ && preparedRate_ == rate) {
        // process() may be using the same object on another thread, so its state is cleared under
        // the lock.
        std::lock_guard lock(running_);
        active_->reset();
        return true;
    }
    std::unique_ptr<PartitionedConvolver> next;
    try {
        if (ir_->rate == rate) {
            next = std::make_unique<PartitionedConvolver>(ir_->left, ir_->right);
        } else {
            std::vector<float> left, right;
            if (!al::resampleAudio(ir_->left.data(), ir_->left.size(), 1, ir_->rate, rate, left) ||
                !al::resampleAudio(ir_->right.data(), ir_->right.size(), 1, ir_->rate, rate, right))
                throw std::bad_alloc();
            next = std::make_unique<PartitionedConvolver>(left, right);
        }
    } catch (const std::bad_alloc&) {
        // Without a convolver process() leaves the audio unchanged, rather than going on with the
        // previous IR or rate.
        install(nullptr);
        return false;
    }
    install(std::move(next));
    preparedRate_ = rate;
    preparedGeneration_ = irGeneration_;
    return true;
}

void Convolver::unload() {
    install(nullptr);
    ir_.reset();
    ++irGeneration_;
    // With rate_ at 0, a later load only stores its IR until prepareConvolver() is called again.
    rate_ = preparedRate_ = 0;
}

int Convolver::partitions() const { return active_ ? active_->partitions() : 0; }

void Convolver::install(std::unique_ptr<PartitionedConvolver> next) {
    {
        // Waits for a process() call in progress to finish, then holds the lock just for a pointer
        // swap.
        std::lock_guard lock(running_);
        active_.swap(next);
    }
    // `next` now holds the old state; it is freed here, outside the lock.
}

void Convolver::process(float* buffer, uint32_t frames, int channels, float mixPercent, float gainDb) {
    if (channels != 2) return;
    // Never waits: if the lock is taken by a swap or a reset, this buffer passes through
    // unprocessed instead of stalling the audio.
    std::unique_lock lock(running_, std::try_to_lock);
    if (!lock.owns_lock() || !active_) return;
    active_->process(buffer, frames, channels, mixPercent, gainDb);
}
