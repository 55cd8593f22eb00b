#include "audio/center_cancel.h"

#include "audio/stereo_width.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int N = CenterCanceller::kFrameSize;
constexpr int H = CenterCanceller::kHop;
constexpr int kBins = N / 2 + 1;

// The analysis and the synthesis window are both Hann, so consecutive
// frames add up to (N / H) x 3/8 of the squared window; this undoes it and
// leaves content the gains keep at its own level.
constexpr float kOverlapScale = 1.0f / (float(N / H) * 0.375f);

// Applies the centre gain to one bin of each channel's spectrum ({re, im}
// at xl and xr).  Written without branches, and without a division that
// could trap, so the compiler can run several bins at once.
[[gnu::always_inline]] inline void splitBin(float* __restrict xl, float* __restrict xr, float amount) {
    const float lr = xl[0], li = xl[1];
    const float rr = xr[0], ri = xr[1];
    const float mr = (lr + rr) * 0.5f, mi = (li + ri) * 0.5f;
    const float sr = (lr - rr) * 0.5f, si = (li - ri) * 0.5f;
    const float magM = std::sqrt(mr * mr + mi * mi);
    const float magS = std::sqrt(sr * sr + si * si);
    const float total = magM + magS;
    const float r = magM / (total + 1e-10f);
    // cos(arg L - arg R) from the cross product, without the angles
    // themselves; the argument of a zero bin counts as 0 (a bin of L
    // alone gives cos(arg L), one of R alone cos(arg R)).
    const float powL = lr * lr + li * li;
    const float powR = rr * rr + ri * ri;
    // Every candidate is computed and the results only selected.
    const bool hasL = powL > 0, hasR = powR > 0, both = hasL & hasR;
    const float cross = lr * rr + li * ri, prod = powL * powR;
    const float num = both ? cross : (hasL ? lr : rr);
    const float den = both ? prod : (hasL ? powL : powR);
    const bool hasDen = den > 0;
    const float quotient = num / std::sqrt(hasDen ? den : 1.0f);
    const float cosPhi = hasDen ? quotient : 1.0f;
    const float g = std::max(0.0f, 1 - ((cosPhi * 0.5f + 0.5f) * 0.3f + r * 0.7f) * amount);
    const float gain = total < 1e-10f ? 1.0f : g;  // a silent bin stays as it was
    xl[0] = gain * mr + sr;
    xl[1] = gain * mi + si;
    xr[0] = gain * mr - sr;
    xr[1] = gain * mi - si;
}

// Every bin of both spectra.  Where the processor has AVX2 the same
// arithmetic runs eight bins at a time (no fused multiply-add, so the
// results do not change).  Not under ThreadSanitizer: the clone is picked
// by a resolver that runs while the program is loaded, before the
// sanitizer's run-time is ready, and crashes it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void splitBins(float* __restrict xl, float* __restrict xr, float amount) {
    // Bins 0..N/2-1 are a whole number of vector widths; the Nyquist bin
    // follows on its own.
    for (int k = 0; k < kBins - 1; ++k) splitBin(xl + 2 * k, xr + 2 * k, amount);
    splitBin(xl + 2 * (kBins - 1), xr + 2 * (kBins - 1), amount);
}

}  // namespace

// Real-input transforms: the spectrum of a real frame is conjugate
// symmetric, so only bins 0..N/2 are computed and the inverse rebuilds the
// upper half from them.
struct CenterCanceller::Fft {
    float* timeL;
    float* timeR;
    fftwf_complex* specL;
    fftwf_complex* specR;
    fftwf_plan forward;
    fftwf_plan inverse;

    Fft() {
        timeL = fftwf_alloc_real(N);
        timeR = fftwf_alloc_real(N);
        specL = fftwf_alloc_complex(kBins);
        specR = fftwf_alloc_complex(kBins);
        forward = fftwf_plan_dft_r2c_1d(N, timeL, specL, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(N, specL, timeL, FFTW_ESTIMATE);
    }
    ~Fft() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(timeL);
        fftwf_free(timeR);
        fftwf_free(specL);
        fftwf_free(specR);
    }
};

CenterCanceller::CenterCanceller()
    : fft_(new Fft), window_(N), inL_(N), inR_(N), ringL_(2 * N), ringR_(2 * N) {
    for (int i = 0; i < N; ++i) window_[size_t(i)] = float((1 - std::cos(2 * M_PI * i / (N - 1))) / 2);
}

CenterCanceller::~CenterCanceller() { delete fft_; }

void CenterCanceller::process(float* buffer, uint32_t frames, int channels, float amount) {
    if (channels != 2 || !(amount != 0.0f)) return;  // 0 and NaN: untouched
    amount = std::clamp(amount, -1.0f, 1.0f);
    if (amount < 0) {
        // Narrowing keeps the mid signal and scales the side by 1 + amount.
        applyStereoWidth(buffer, frames, channels, 1.0f + amount);
        return;
    }
    // Runs up to the end of the current frame.  Each output sample is read
    // after its input sample was taken, and the sample that completes a
    // frame is read after that frame was added to the ring.
    for (uint32_t f = 0; f < frames;) {
        const uint32_t n = std::min(frames - f, uint32_t(N - fill_));
        float* s = buffer + size_t(f) * 2;
        float* __restrict inL = inL_.data() + fill_;
        float* __restrict inR = inR_.data() + fill_;
        for (uint32_t i = 0; i < n; ++i) {
            inL[i] = s[2 * i];
            inR[i] = s[2 * i + 1];
        }
        fill_ += int(n);
        if (fill_ == N) {
            readOut(s, n - 1);
            processBlock(amount);
            std::memmove(inL_.data(), inL_.data() + H, sizeof(float) * size_t(N - H));
            std::memmove(inR_.data(), inR_.data() + H, sizeof(float) * size_t(N - H));
            fill_ = N - H;
            readOut(s + size_t(n - 1) * 2, 1);
        } else {
            readOut(s, n);
        }
        f += n;
    }
}

void CenterCanceller::readOut(float* out, uint32_t frames) {
    const uint64_t ringSize = uint64_t(2 * N);
    uint32_t done = 0;
    while (done < frames && pending_ > 0) {
        const size_t at = size_t(readPos_ % ringSize);
        const uint32_t n = uint32_t(std::min<uint64_t>({frames - done, pending_, ringSize - at}));
        float* __restrict o = out + size_t(done) * 2;
        float* __restrict rl = ringL_.data() + at;
        float* __restrict rr = ringR_.data() + at;
        for (uint32_t i = 0; i < n; ++i) {
            o[2 * i] = rl[i];
            o[2 * i + 1] = rr[i];
        }
        std::fill_n(rl, n, 0.0f);
        std::fill_n(rr, n, 0.0f);
        readPos_ += n;
        pending_ -= n;
        done += n;
    }
    // Nothing is ready before the first frame is complete.
    std::fill_n(out + size_t(done) * 2, size_t(frames - done) * 2, 0.0f);
}

void CenterCanceller::processBlock(float amount) {
    Fft& t = *fft_;
    const float* __restrict win = window_.data();
    {
        const float* __restrict inL = inL_.data();
        const float* __restrict inR = inR_.data();
        float* __restrict tl = t.timeL;
        float* __restrict tr = t.timeR;
        for (int i = 0; i < N; ++i) {
            tl[i] = inL[i] * win[i];
            tr[i] = inR[i] * win[i];
        }
    }
    fftwf_execute_dft_r2c(t.forward, t.timeL, t.specL);
    fftwf_execute_dft_r2c(t.forward, t.timeR, t.specR);

    splitBins(&t.specL[0][0], &t.specR[0][0], amount);

    fftwf_execute_dft_c2r(t.inverse, t.specL, t.timeL);
    fftwf_execute_dft_c2r(t.inverse, t.specR, t.timeR);

    // The frame starts at the read position; it wraps around the ring once
    // at most, so it is added in two straight runs.
    const float scale = kOverlapScale / float(N);
    const int start = int(readPos_ % uint64_t(2 * N));
    const int firstRun = std::min(N, 2 * N - start);
    auto add = [&](int from, int to, int ringAt) {
        float* __restrict rl = ringL_.data() + ringAt;
        float* __restrict rr = ringR_.data() + ringAt;
        const float* __restrict tl = t.timeL + from;
        const float* __restrict tr = t.timeR + from;
        const float* __restrict w = win + from;
        for (int j = 0; j < to - from; ++j) {
            rl[j] += tl[j] * w[j] * scale;
            rr[j] += tr[j] * w[j] * scale;
        }
    };
    add(0, firstRun, start);
    add(firstRun, N, 0);
    pending_ += H;
}
