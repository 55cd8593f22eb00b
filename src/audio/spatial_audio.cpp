#include "audio/spatial_audio.h"

#include "shell/translate.h"
#include "shell/text_format.h"

#include <fftw3.h>
#include <mysofa.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr int B = SpatialAudioEngine::kBlock;
constexpr int kFftSize = 2 * B;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kMaxSpeakers = 6;
constexpr int kPaths = 4;  // L to left ear, L to right ear, R to left ear, R to right ear

std::string& hrtfPath() {
    static std::string path = kDefaultHrtfFile;
    return path;
}

// Measured HRIRs at one sample rate.  Directions are unit vectors with x to
// the right, y up and z to the back (straight ahead is -z).
struct HrirSet {
    int rate = 0;
    int length = 0;  // taps per ear
    int count = 0;   // measurements
    std::vector<float> dirs;  // count x 3
    std::vector<float> irs;   // count x 2 ears x length

    const float* ir(int measurement, int ear) const {
        return irs.data() + (size_t(measurement) * 2 + size_t(ear)) * size_t(length);
    }
};

std::string loadReason(int err) {
    switch (err) {
        case MYSOFA_INVALID_FORMAT: return translate("it is not a SOFA file, or it is damaged");
        case MYSOFA_READ_ERROR: return translate("it could not be read");
        case MYSOFA_NO_MEMORY: return translate("out of memory");
        case MYSOFA_INTERNAL_ERROR: return translate("it is damaged");
        default:
            if (err > 0 && err < MYSOFA_INVALID_FORMAT) return std::strerror(err);
            return translate("its layout is not supported");
    }
}

std::string unusable(const std::string& path, const std::string& reason) {
    return formatText(translate("HRTF creation failed from the file %s: %s."), path.c_str(), reason.c_str());
}

// Reads a SOFA file: every measurement's two HRIRs at the file's rate, with
// the file's delays put in front of them and the level set so a source
// straight ahead keeps its loudness.  Empty with `error` set when the file
// is missing, unreadable or holds nothing usable.
std::shared_ptr<const HrirSet> readSofa(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = formatText(translate("Failed to load the HRTF file %s: the file does not exist. "
                                 "The libmysofa1 package installs the default one."),
                       path.c_str());
        return nullptr;
    }
    int err = 0;
    MYSOFA_HRTF* raw = mysofa_load(path.c_str(), &err);
    std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)> h(raw, mysofa_free);
    if (h && err == MYSOFA_OK) err = mysofa_check(h.get());
    if (!h || err != MYSOFA_OK) {
        error = formatText(translate("Failed to load the HRTF file %s (error %d): %s."), path.c_str(), err,
                       loadReason(err).c_str());
        return nullptr;
    }
    mysofa_tocartesian(h.get());
    const MYSOFA_HRTF& f = *h;
    const size_t m = f.M, n = f.N;
    if (f.R != 2 || f.C != 3 || m == 0 || n == 0 || n > 65536 || f.DataIR.elements != m * 2 * n ||
        f.SourcePosition.elements != m * 3 || f.DataSamplingRate.elements < 1)
        return error = unusable(path, translate("it does not hold impulse responses for two ears")), nullptr;
    const float rate = f.DataSamplingRate.values[0];
    if (!(rate >= 1000 && rate <= 1000000))
        return error = unusable(path, translate("its sample rate is not supported")), nullptr;

    // Delays are in samples, per ear for all measurements or per measurement.
    const bool perMeasurement = f.DataDelay.elements == m * 2;
    const bool perEar = f.DataDelay.elements == 2;
    auto delayOf = [&](size_t i, int ear) -> float {
        if (perMeasurement) return f.DataDelay.values[i * 2 + size_t(ear)];
        if (perEar) return f.DataDelay.values[ear];
        return 0;
    };
    int maxDelay = 0;
    for (size_t i = 0; i < m; ++i)
        for (int ear = 0; ear < 2; ++ear) {
            const float d = delayOf(i, ear);
            if (!(d >= 0 && d <= 4096))
                return error = unusable(path, translate("its delays are not valid")), nullptr;
            maxDelay = std::max(maxDelay, int(std::lround(d)));
        }

    mysofa_loudness(h.get());

    auto set = std::make_shared<HrirSet>();
    set->rate = int(std::lround(rate));
    set->length = int(n) + maxDelay;
    set->count = int(m);
    set->dirs.resize(m * 3);
    set->irs.assign(m * 2 * size_t(set->length), 0.0f);
    bool sound = false;
    for (size_t i = 0; i < m; ++i) {
        // SOFA: x ahead, y to the left, z up.
        const float* p = f.SourcePosition.values + i * 3;
        const float x = -p[1], y = p[2], z = -p[0];
        const float len = std::sqrt(x * x + y * y + z * z);
        if (!(len > 1e-6f) || !std::isfinite(len))
            return error = unusable(path, translate("a source position is not valid")), nullptr;
        set->dirs[i * 3] = x / len;
        set->dirs[i * 3 + 1] = y / len;
        set->dirs[i * 3 + 2] = z / len;
        for (int ear = 0; ear < 2; ++ear) {
            const float* from = f.DataIR.values + (i * 2 + size_t(ear)) * n;
            float* to = set->irs.data() + (i * 2 + size_t(ear)) * size_t(set->length) + std::lround(delayOf(i, ear));
            for (size_t t = 0; t < n; ++t) {
                if (!std::isfinite(from[t]))
                    return error = unusable(path, translate("its impulse responses are not valid")), nullptr;
                sound = sound || from[t] != 0;
                to[t] = from[t];
            }
        }
    }
    if (!sound) return error = unusable(path, translate("its impulse responses are silent")), nullptr;
    return set;
}

// The file read last stays in memory: a new track at another rate, or 3D
// switched off and on, only resamples it.  GUI thread.
std::shared_ptr<const HrirSet> sofaAt(const std::string& path, std::string& error) {
    struct Cached {
        std::string path;
        std::filesystem::file_time_type time;
        uintmax_t size = 0;
        std::shared_ptr<const HrirSet> set;
    };
    static Cached cached;
    std::error_code ec1, ec2;
    const auto time = std::filesystem::last_write_time(path, ec1);
    const uintmax_t size = std::filesystem::file_size(path, ec2);
    if (cached.set && !ec1 && !ec2 && cached.path == path && cached.time == time && cached.size == size)
        return cached.set;
    cached = Cached{};
    auto set = readSofa(path, error);
    if (set && !ec1 && !ec2) cached = Cached{path, time, size, set};
    return set;
}

// Band-limited resampling of every HRIR through the spectrum: the response
// is transformed zero-padded to twice its length, its spectrum cut or
// extended to the new rate and transformed back.  The taps are scaled by
// old rate / new rate so each filter keeps its frequency response.
std::shared_ptr<const HrirSet> resampled(const std::shared_ptr<const HrirSet>& in, int rate) {
    if (in->rate == rate) return in;
    const double ratio = double(rate) / in->rate;
    const int nIn = 2 * in->length;
    const int nOut = std::max(2, int(std::lround(nIn * ratio)));
    auto out = std::make_shared<HrirSet>();
    out->rate = rate;
    out->count = in->count;
    out->length = std::max(1, std::min(nOut, int(std::ceil(in->length * ratio))));
    out->dirs = in->dirs;
    out->irs.resize(size_t(out->count) * 2 * size_t(out->length));

    const int binsIn = nIn / 2 + 1, binsOut = nOut / 2 + 1;
    float* timeIn = fftwf_alloc_real(size_t(nIn));
    float* timeOut = fftwf_alloc_real(size_t(nOut));
    fftwf_complex* specIn = fftwf_alloc_complex(size_t(binsIn));
    fftwf_complex* specOut = fftwf_alloc_complex(size_t(binsOut));
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(nIn, timeIn, specIn, FFTW_ESTIMATE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(nOut, specOut, timeOut, FFTW_ESTIMATE);
    // Bins below both Nyquist frequencies carry over; the Nyquist bin of the
    // shorter one has no partner and is left out.
    const int keep = std::min(nIn, nOut) / 2;
    const float scale = 1.0f / float(nOut);
    for (int i = 0; i < in->count; ++i)
        for (int ear = 0; ear < 2; ++ear) {
            std::fill(timeIn, timeIn + nIn, 0.0f);
            std::copy_n(in->ir(i, ear), in->length, timeIn);
            fftwf_execute(forward);
            std::memset(specOut, 0, sizeof(fftwf_complex) * size_t(binsOut));
            std::memcpy(specOut, specIn, sizeof(fftwf_complex) * size_t(keep));
            fftwf_execute(inverse);
            float* to = out->irs.data() + (size_t(i) * 2 + size_t(ear)) * size_t(out->length);
            for (int t = 0; t < out->length; ++t) to[t] = timeOut[t] * scale;
        }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(timeIn);
    fftwf_free(timeOut);
    fftwf_free(specIn);
    fftwf_free(specOut);
    return out;
}

// A virtual speaker: where it stands, and how much of L and R it gets
// (gains and the layout's output level folded in).
struct Speaker {
    float azimuth;
    float fromL, fromR;
};

int layoutSpeakers(bool surround, bool rear, float w, float r, Speaker* out) {
    if (!surround) {
        const float g = 0.707f;
        out[0] = {-w - r, g, 0};
        out[1] = {w - r, 0, g};
        return 2;
    }
    // FL = L, FR = R, C = 0.6 M, SL = 0.5 L + S, SR = 0.5 R - S, RC = 0.9 M
    // with M = (L + R) / 2 and S = (L - R) / 2, each times its speaker gain.
    const float level = rear ? 0.33f : 0.38f;
    const float f = rear ? 180 - w * 0.5f : 90 + w * 0.33f;
    int n = 0;
    out[n++] = {r - w, 0.9f * level, 0};
    out[n++] = {r + w, 0, 0.9f * level};
    out[n++] = {r, 0.7f * 0.3f * level, 0.7f * 0.3f * level};
    out[n++] = {r - f, level, -0.5f * level};
    out[n++] = {r + f, -0.5f * level, level};
    if (rear) out[n++] = {r + 180, 0.45f * level, 0.45f * level};
    return n;
}

// The HRIRs a layout uses: which measurement each speaker takes.
struct FilterKey {
    bool surround = false, rear = false;
    int count = 0;
    int measurement[kMaxSpeakers] = {};
    bool operator==(const FilterKey&) const = default;
};

}  // namespace

void setHrtfFilePath(const std::string& path) { hrtfPath() = path; }
const std::string& hrtfFilePath() { return hrtfPath(); }

// Everything made for one output rate and HRTF file; process() allocates
// nothing because it all lives here.
struct SpatialAudioEngine::Rig {
    std::string path;
    int rate = 0;
    std::shared_ptr<const HrirSet> hrirs;
    int parts = 0;  // partitions of 128 taps

    // One real transform pair of size 256 on these buffers.
    float* time = nullptr;
    fftwf_complex* spec = nullptr;
    fftwf_plan forward = nullptr, inverse = nullptr;

    // Spectra of the last `parts` input frames of L and R, newest at head.
    std::vector<float> history;  // 2 x parts x kBins complex values
    int head = 0;
    float previous[2][B] = {};  // the last block of L and R (first half of a frame)

    // Two filter sets, current and the one faded to: kPaths x parts x kBins each.
    std::vector<float> filters[2];
    int current = 0;
    bool haveFilters = false;
    FilterKey key;
    SpatialParams lastParams;
    bool lastSurround = false, lastRear = false, paramsSeen = false;
    std::vector<float> combined;  // kPaths x parts x B taps being built

    float blockL[B] = {}, blockR[B] = {};
    float wet[2][B] = {}, faded[2][B] = {};

    float inL[kInputCapacity] = {}, inR[kInputCapacity] = {};
    int inCount = 0;
    std::vector<float> outL, outR;  // ring of kOutputCapacity frames
    int outHead = 0, outCount = 0;

    Rig(std::string file, int sampleRate, std::shared_ptr<const HrirSet> set)
        : path(std::move(file)), rate(sampleRate), hrirs(std::move(set)) {
        parts = (hrirs->length + B - 1) / B;
        time = fftwf_alloc_real(kFftSize);
        spec = fftwf_alloc_complex(kBins);
        forward = fftwf_plan_dft_r2c_1d(kFftSize, time, spec, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(kFftSize, spec, time, FFTW_ESTIMATE);
        history.resize(size_t(2 * parts * kBins * 2));
        for (auto& set : filters) set.resize(size_t(kPaths * parts * kBins * 2));
        combined.resize(size_t(kPaths * parts * B));
        outL.resize(kOutputCapacity);
        outR.resize(kOutputCapacity);
    }
    ~Rig() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(time);
        fftwf_free(spec);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* historyAt(int source, int slot) { return history.data() + size_t((source * parts + slot) * kBins * 2); }
    float* filterAt(int set, int path, int part) {
        return filters[set].data() + size_t((path * parts + part) * kBins * 2);
    }

    int nearest(const float* d) const {
        const HrirSet& h = *hrirs;
        int best = 0;
        float bestDot = -2;
        for (int i = 0; i < h.count; ++i) {
            const float* v = h.dirs.data() + size_t(i) * 3;
            const float dot = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
            if (dot > bestDot) bestDot = dot, best = i;
        }
        return best;
    }

    // The layout and its measurements for these parameters.
    FilterKey keyFor(const SpatialParams& p, bool surround, bool rear, Speaker* speakers) const {
        FilterKey k;
        k.surround = surround;
        k.rear = rear;
        k.count = layoutSpeakers(surround, rear, p.width, p.rotation, speakers);
        for (int s = 0; s < k.count; ++s) {
            const float a = speakers[s].azimuth * 0.017453292f;
            float d[3] = {std::sin(a) - p.x, -p.y, -std::cos(a) - p.z};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len < 0.0001f || !std::isfinite(len)) {
                d[0] = 0, d[1] = 0, d[2] = -1;
            } else {
                for (float& c : d) c /= len;
            }
            k.measurement[s] = nearest(d);
        }
        return k;
    }

    // Sums every speaker's HRIRs, weighted by what it takes from L and R,
    // into the four paths, and transforms them partition by partition.
    void buildFilters(int set, const FilterKey& k, const Speaker* speakers) {
        const HrirSet& h = *hrirs;
        std::fill(combined.begin(), combined.end(), 0.0f);
        for (int s = 0; s < k.count; ++s)
            for (int path = 0; path < kPaths; ++path) {
                const float c = path < 2 ? speakers[s].fromL : speakers[s].fromR;
                if (c == 0) continue;
                const float* ir = h.ir(k.measurement[s], path % 2);
                float* to = combined.data() + size_t(path * parts * B);
                for (int t = 0; t < h.length; ++t) to[t] += c * ir[t];
            }
        for (int path = 0; path < kPaths; ++path)
            for (int part = 0; part < parts; ++part) {
                std::copy_n(combined.data() + size_t((path * parts + part) * B), B, time);
                std::fill(time + B, time + kFftSize, 0.0f);
                fftwf_execute(forward);
                std::memcpy(filterAt(set, path, part), spec, sizeof(fftwf_complex) * kBins);
            }
    }

    // Both ears through filter set `set` for the frame at head; 128 frames
    // into out[ear].
    void convolve(int set, float (*out)[B]) {
        for (int ear = 0; ear < 2; ++ear) {
            float* __restrict acc = &spec[0][0];
            std::fill(acc, acc + 2 * kBins, 0.0f);
            for (int part = 0; part < parts; ++part) {
                const int slot = (head - part + parts) % parts;
                for (int source = 0; source < 2; ++source) {
                    const float* __restrict x = historyAt(source, slot);
                    const float* __restrict hk = filterAt(set, source * 2 + ear, part);
                    for (int k = 0; k < kBins; ++k) {
                        const float xr = x[2 * k], xi = x[2 * k + 1], hr = hk[2 * k], hi = hk[2 * k + 1];
                        acc[2 * k] += xr * hr - xi * hi;
                        acc[2 * k + 1] += xr * hi + xi * hr;
                    }
                }
            }
            fftwf_execute(inverse);
            // Overlap-save: the second half of the frame is the block's output.
            const float scale = 1.0f / kFftSize;
            for (int i = 0; i < B; ++i) out[ear][i] = time[B + i] * scale;
        }
    }
};

SpatialAudioEngine::SpatialAudioEngine() = default;
SpatialAudioEngine::~SpatialAudioEngine() = default;

bool SpatialAudioEngine::init(int sampleRate) {
    error_.clear();
    const std::string path = hrtfFilePath();
    if (ready() && rig_ && rig_->rate == sampleRate && rig_->path == path) return true;

    std::unique_ptr<Rig> fresh;
    if (sampleRate < 1000 || sampleRate > 1000000) {
        error_ = formatText(translate("HRTF creation failed (sample rate %d Hz). The audio format may be unsupported."),
                        sampleRate);
    } else if (auto native = sofaAt(path, error_)) {
        fresh = std::make_unique<Rig>(path, sampleRate, resampled(native, sampleRate));
        resetState(*fresh);
    }
    std::unique_ptr<Rig> old;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old = std::move(rig_);
        rig_ = std::move(fresh);
        ready_.store(rig_ != nullptr, std::memory_order_release);
    }
    return rig_ != nullptr;  // `old` and its plans go here, on this thread
}

void SpatialAudioEngine::setSurround(bool surround) {
    if (surround_.load(std::memory_order_relaxed) == surround) return;
    std::lock_guard<std::mutex> guard(lock_);
    surround_.store(surround, std::memory_order_relaxed);
    if (rig_) resetState(*rig_);
}

void SpatialAudioEngine::resetState(Rig& rig) {
    std::fill(rig.history.begin(), rig.history.end(), 0.0f);
    std::memset(rig.previous, 0, sizeof rig.previous);
    rig.head = 0;
    rig.haveFilters = false;
    rig.paramsSeen = false;
    rig.inCount = 0;
    std::fill(rig.outL.begin(), rig.outL.begin() + B, 0.0f);
    std::fill(rig.outR.begin(), rig.outR.begin() + B, 0.0f);
    rig.outHead = 0;
    rig.outCount = B;  // one block of latency
}

bool SpatialAudioEngine::renderBlock(Rig& rig, const SpatialParams& p) {
    const bool surround = surround_.load(std::memory_order_relaxed);
    const bool rear = rearCenter_.load(std::memory_order_relaxed);
    inner_.store(surround ? 150 : 160, std::memory_order_relaxed);

    // New HRIRs only when something that picks them changed.
    bool fade = false;
    const SpatialParams& q = rig.lastParams;
    if (!rig.paramsSeen || surround != rig.lastSurround || rear != rig.lastRear || p.width != q.width ||
        p.rotation != q.rotation || p.x != q.x || p.y != q.y || p.z != q.z) {
        Speaker speakers[kMaxSpeakers];
        const FilterKey key = rig.keyFor(p, surround, rear, speakers);
        if (!rig.haveFilters || !(key == rig.key)) {
            const int target = rig.haveFilters ? 1 - rig.current : rig.current;
            rig.buildFilters(target, key, speakers);
            fade = rig.haveFilters;
            rig.current = target;
            rig.haveFilters = true;
            rig.key = key;
        }
        rig.lastParams = p;
        rig.lastSurround = surround;
        rig.lastRear = rear;
        rig.paramsSeen = true;
    }

    const float* block[2] = {rig.blockL, rig.blockR};
    for (int source = 0; source < 2; ++source) {
        std::copy_n(rig.previous[source], B, rig.time);
        std::copy_n(block[source], B, rig.time + B);
        std::copy_n(block[source], B, rig.previous[source]);
        fftwf_execute(rig.forward);
        std::memcpy(rig.historyAt(source, rig.head), rig.spec, sizeof(fftwf_complex) * kBins);
    }
    rig.convolve(rig.current, rig.wet);
    if (fade) {
        rig.convolve(1 - rig.current, rig.faded);
        for (int ear = 0; ear < 2; ++ear)
            for (int i = 0; i < B; ++i) {
                const float w = float(i + 1) / B;
                rig.wet[ear][i] = w * rig.wet[ear][i] + (1 - w) * rig.faded[ear][i];
            }
    }
    rig.head = (rig.head + 1) % rig.parts;

    // A value that is not a number would stay in the history for the length
    // of the HRIRs and reach the listener as noise or silence.
    bool finite = true;
    for (int i = 0; i < B; ++i) finite = finite && std::isfinite(rig.wet[0][i]) && std::isfinite(rig.wet[1][i]);
    return finite;
}

SpatialAudioEngine::Outcome SpatialAudioEngine::process(float* buffer, uint32_t frames, int channels,
                                                        const SpatialParams& params) {
    outer_.store(1, std::memory_order_relaxed);
    inner_.store(0, std::memory_order_relaxed);
    if (channels != 2) return Outcome::Untouched;
    outer_.store(2, std::memory_order_relaxed);
    if (!ready()) return Outcome::Untouched;
    outer_.store(3, std::memory_order_relaxed);
    const float blend = params.blend;
    if (!(blend > 0)) return Outcome::Untouched;
    outer_.store(4, std::memory_order_relaxed);

    inner_.store(100, std::memory_order_relaxed);
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock() || !rig_ || frames == 0) return Outcome::Untouched;
    inner_.store(102, std::memory_order_relaxed);
    outer_.store(5, std::memory_order_relaxed);
    Rig& rig = *rig_;
    const int n = int(std::min<uint32_t>(frames, uint32_t(INT32_MAX / 2)));

    int consumed = 0;
    if (rig.inCount + n >= B) {
        while (rig.outCount + B <= kOutputCapacity) {
            inner_.store(120, std::memory_order_relaxed);
            const int fromFifo = std::min(rig.inCount, B);
            std::copy_n(rig.inL, fromFifo, rig.blockL);
            std::copy_n(rig.inR, fromFifo, rig.blockR);
            std::memmove(rig.inL, rig.inL + fromFifo, sizeof(float) * size_t(rig.inCount - fromFifo));
            std::memmove(rig.inR, rig.inR + fromFifo, sizeof(float) * size_t(rig.inCount - fromFifo));
            rig.inCount -= fromFifo;

            inner_.store(130, std::memory_order_relaxed);
            for (int i = fromFifo; i < B; ++i, ++consumed) {
                rig.blockL[i] = buffer[2 * size_t(consumed)];
                rig.blockR[i] = buffer[2 * size_t(consumed) + 1];
            }

            if (!renderBlock(rig, params)) {
                resetState(rig);
                return Outcome::Failed;
            }
            inner_.store(170, std::memory_order_relaxed);
            for (int i = 0; i < B; ++i) {
                const size_t at = size_t((rig.outHead + rig.outCount + i) % kOutputCapacity);
                rig.outL[at] = rig.wet[0][i];
                rig.outR[at] = rig.wet[1][i];
            }
            rig.outCount += B;
            if (rig.inCount + n - consumed < B) break;
        }
    }

    inner_.store(180, std::memory_order_relaxed);
    const int keep = std::min(n - consumed, kInputCapacity - rig.inCount);
    for (int i = 0; i < keep; ++i) {
        rig.inL[rig.inCount + i] = buffer[2 * size_t(consumed + i)];
        rig.inR[rig.inCount + i] = buffer[2 * size_t(consumed + i) + 1];
    }
    rig.inCount += keep;

    inner_.store(190, std::memory_order_relaxed);
    const int k = std::min(n, rig.outCount);
    for (int i = 0; i < k; ++i) {
        const int at = (rig.outHead + i) % kOutputCapacity;
        float* s = buffer + 2 * size_t(i);
        if (blend >= 1) {
            s[0] = rig.outL[size_t(at)];
            s[1] = rig.outR[size_t(at)];
        } else {
            s[0] = blend * rig.outL[size_t(at)] + (1 - blend) * s[0];
            s[1] = blend * rig.outR[size_t(at)] + (1 - blend) * s[1];
        }
    }
    inner_.store(195, std::memory_order_relaxed);
    rig.outHead = (rig.outHead + k) % kOutputCapacity;
    rig.outCount -= k;
    inner_.store(200, std::memory_order_relaxed);
    outer_.store(6, std::memory_order_relaxed);
    outer_.store(11, std::memory_order_relaxed);
    return Outcome::Processed;
}

SpatialAudioEngine& get3DEngine() {
    static SpatialAudioEngine* engine = new SpatialAudioEngine;
    return *engine;
}

bool init3DEngine(int sampleRate) { return get3DEngine().init(sampleRate); }
void set3DMode(bool surround) { get3DEngine().setSurround(surround); }
void set3DRearCenter(bool on) { get3DEngine().setRearCenter(on); }
