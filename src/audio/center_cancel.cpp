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
    const uint64_t ringSize = uint64_t(2 * N);
    for (uint32_t f = 0; f < frames; ++f) {
        float* s = buffer + size_t(f) * 2;
        inL_[size_t(fill_)] = s[0];
        inR_[size_t(fill_)] = s[1];
        if (++fill_ == N) {
            processBlock(amount);
            std::memmove(inL_.data(), inL_.data() + H, sizeof(float) * size_t(N - H));
            std::memmove(inR_.data(), inR_.data() + H, sizeof(float) * size_t(N - H));
            fill_ = N - H;
        }
        if (pending_ > 0) {
            const size_t i = size_t(readPos_ % ringSize);
            s[0] = ringL_[i];
            s[1] = ringR_[i];
            ringL_[i] = 0;
            ringR_[i] = 0;
            ++readPos_;
            --pending_;
        } else {
            s[0] = 0;
            s[1] = 0;
        }
    }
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

    // Written without branches so the compiler can run several bins at once.
    float* __restrict xl = &t.specL[0][0];
    float* __restrict xr = &t.specR[0][0];
    for (int k = 0; k < kBins; ++k) {
        const float lr = xl[2 * k], li = xl[2 * k + 1];
        const float rr = xr[2 * k], ri = xr[2 * k + 1];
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
        const bool both = powL > 0 && powR > 0;
        const float num = both ? lr * rr + li * ri : (powL > 0 ? lr : rr);
        const float den = both ? powL * powR : (powL > 0 ? powL : powR);
        const float cosPhi = den > 0 ? num / std::sqrt(den) : 1.0f;
        float g = std::max(0.0f, 1 - ((cosPhi * 0.5f + 0.5f) * 0.3f + r * 0.7f) * amount);
        if (total < 1e-10f) g = 1;  // a silent bin stays as it was
        xl[2 * k] = g * mr + sr;
        xl[2 * k + 1] = g * mi + si;
        xr[2 * k] = g * mr - sr;
        xr[2 * k + 1] = g * mi - si;
    }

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
