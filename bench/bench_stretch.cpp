// The high-quality stretcher's engine alone (Rubber Band R3 in real-time
// mode) at tempo +50 %, driven the way the player drives it (1024-frame
// blocks in, everything available taken out), with the player's options and
// with candidate options, on a generated music-like stereo file held in
// memory.  Each line gives the CPU time as a share of one core when the
// output is played in real time (CPU seconds / output seconds), the ratio to
// a reference (the player's options; for the pitch-shifted lines the first
// of them), and how the output compares with that reference: length, RMS
// level difference in dB, the largest difference of the level in 24 bands
// (third octaves from 50 Hz) in dB, and the largest sample difference in dB
// of full scale (-999: identical).  Rounds interleave the candidates so that load from other processes
// spreads over all of them; the best of the rounds is printed.
//
// usage: bench_stretch [seconds] [rounds]   (default 30 s, 3 rounds)
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using RubberBand::RubberBandStretcher;

namespace {

constexpr int kRate = 44100;
constexpr double kSpeed = 1.5;

// Stereo: a swelling chord, a moving bass and a noise hi-hat every quarter
// second, the material bench_stretch_playback.sh plays.
std::vector<std::vector<float>> music(double seconds) {
    const size_t n = size_t(seconds * kRate);
    std::vector<std::vector<float>> ch(2, std::vector<float>(n));
    uint32_t noise = 12345;
    auto rnd = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1u << 24) - 0.5f;
    };
    const double pi2 = 2 * M_PI;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double bass = 0.15 * std::sin(pi2 * (55 + 27.5 * std::floor(std::fmod(t, 2) * 2)) * t);
        ch[0][i] = float(0.12 * std::sin(pi2 * 220 * t) * (0.6 + 0.4 * std::sin(pi2 * 0.25 * t)) +
                         0.1 * std::sin(pi2 * 277.18 * t) + 0.1 * std::sin(pi2 * 329.63 * t) + bass +
                         0.2 * rnd() * std::exp(-30 * std::fmod(t, 0.25)));
        ch[1][i] = float(0.12 * std::sin(pi2 * 220.5 * t) +
                         0.1 * std::sin(pi2 * 277.18 * t) * (0.6 + 0.4 * std::cos(pi2 * 0.25 * t)) +
                         0.1 * std::sin(pi2 * 392 * t) + bass +
                         0.2 * rnd() * std::exp(-30 * std::fmod(t + 0.125, 0.25)));
    }
    return ch;
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Candidate {
    const char* name;
    RubberBandStretcher::Options options;
    size_t block;        // frames per process call
    size_t maxProcess;   // setMaxProcessSize, 0 = not called
    double semitones = 0;
    size_t reference = 0;  // the candidate its output is compared with
};

struct Result {
    double cpu = 0;
    std::vector<std::vector<float>> out;
};

Result run(const Candidate& c, const std::vector<std::vector<float>>& in, bool keep) {
    const size_t total = in[0].size();
    Result r;
    r.out.assign(2, {});
    if (keep)
        for (auto& o : r.out) o.reserve(size_t(double(total) / kSpeed) + 8192);
    std::vector<std::vector<float>> obuf(2, std::vector<float>(4096));
    float* optr[2] = {obuf[0].data(), obuf[1].data()};
    const double t0 = threadCpu();
    RubberBandStretcher s(kRate, 2, c.options, 1.0 / kSpeed, std::pow(2.0, c.semitones / 12));
    if (c.maxProcess) s.setMaxProcessSize(c.maxProcess);
    auto take = [&] {
        for (;;) {
            const int avail = s.available();
            if (avail <= 0) return;
            const size_t got = s.retrieve(optr, std::min<size_t>(size_t(avail), 4096));
            if (got == 0) return;
            if (keep)
                for (int ch = 0; ch < 2; ++ch) r.out[ch].insert(r.out[ch].end(), obuf[ch].begin(), obuf[ch].begin() + long(got));
        }
    };
    for (size_t at = 0; at < total; at += c.block) {
        const size_t n = std::min(c.block, total - at);
        const float* iptr[2] = {in[0].data() + at, in[1].data() + at};
        s.process(iptr, n, false);
        take();
    }
    r.cpu = threadCpu() - t0;
    // Drop the start delay so outputs line up.
    const size_t delay = std::min(s.getStartDelay(), r.out[0].size());
    for (auto& o : r.out) o.erase(o.begin(), o.begin() + long(delay));
    return r;
}

double rms(const std::vector<std::vector<float>>& x) {
    double sum = 0;
    size_t n = 0;
    for (const auto& ch : x) {
        for (float v : ch) sum += double(v) * v;
        n += ch.size();
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Level in dB of 24 third-octave bands from 50 Hz, averaged over 8192-point
// frames of channel 0 + 1.
std::vector<double> bands(const std::vector<std::vector<float>>& x) {
    constexpr size_t N = 8192;
    std::vector<double> power(N / 2, 0.0);
    std::vector<std::complex<double>> buf(N);
    const size_t len = std::min(x[0].size(), x[1].size());
    int frames = 0;
    for (size_t at = 0; at + N <= len && frames < 24; at += len / 24, ++frames) {
        for (size_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / N);
            buf[i] = w * (double(x[0][at + i]) + double(x[1][at + i]));
        }
        // Radix-2 FFT.
        for (size_t i = 1, j = 0; i < N; ++i) {
            size_t bit = N >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(buf[i], buf[j]);
        }
        for (size_t len2 = 2; len2 <= N; len2 <<= 1) {
            const std::complex<double> wl = std::polar(1.0, -2 * M_PI / double(len2));
            for (size_t i = 0; i < N; i += len2) {
                std::complex<double> w(1);
                for (size_t k = 0; k < len2 / 2; ++k, w *= wl) {
                    const auto u = buf[i + k], v = buf[i + k + len2 / 2] * w;
                    buf[i + k] = u + v;
                    buf[i + k + len2 / 2] = u - v;
                }
            }
        }
        for (size_t k = 0; k < N / 2; ++k) power[k] += std::norm(buf[k]);
    }
    std::vector<double> db;
    for (int b = 0; b < 24; ++b) {
        const double lo = 50 * std::pow(2.0, b / 3.0), hi = lo * std::pow(2.0, 1 / 3.0);
        double sum = 1e-20;
        for (size_t k = size_t(lo * N / kRate); k < size_t(hi * N / kRate) + 1 && k < N / 2; ++k) sum += power[k];
        db.push_back(10 * std::log10(sum));
    }
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    using R = RubberBandStretcher;
    const R::Options player = R::OptionProcessRealTime | R::OptionEngineFiner | R::OptionThreadingNever |
                              R::OptionPitchHighSpeed;
    const std::vector<Candidate> candidates = {
        {"player (finer, 1024)", player, 1024, 1024},
        {"+ channels together", player | R::OptionChannelsTogether, 1024, 1024},
        {"pitch high consistency", (player & ~R::OptionPitchHighSpeed) | R::OptionPitchHighConsistency, 1024, 1024},
        {"pitch high quality", player | R::OptionPitchHighQuality, 1024, 1024},
        {"threading auto", player & ~R::OptionThreadingNever, 1024, 1024},
        {"formant preserved", player | R::OptionFormantPreserved, 1024, 1024},
        {"blocks of 256", player, 256, 256},
        {"blocks of 4096", player, 4096, 4096},
        {"no max process size", player, 1024, 0},
        {"window short (Cheaper)", player | R::OptionWindowShort, 1024, 1024},
        {"window long", player | R::OptionWindowLong, 1024, 1024},
        {"pitch +3: player", player, 1024, 1024, 3, 11},
        {"pitch +3: high quality", player | R::OptionPitchHighQuality, 1024, 1024, 3, 11},
        {"pitch +3: formant kept", player | R::OptionFormantPreserved, 1024, 1024, 3, 11},
    };
    const auto in = music(seconds);
    std::vector<double> best(candidates.size(), 1e9);
    std::vector<Result> outputs(candidates.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < candidates.size(); ++i) {
            Result r = run(candidates[i], in, round == 0);
            best[i] = std::min(best[i], r.cpu);
            if (round == 0) outputs[i] = std::move(r);
        }
    const double outSeconds = seconds / kSpeed;
    std::printf("Rubber Band R3 real time, x%.1f, %.0f s of 44.1 kHz stereo, best of %d rounds\n", kSpeed, seconds,
                rounds);
    std::printf("%-26s %7s %8s %6s %7s %8s %8s %9s\n", "options", "CPU s", "% core", "ratio", "out s", "level", "bands",
                "diff");
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& ref = outputs[candidates[i].reference].out;
        const auto& out = outputs[i].out;
        const auto b = bands(out), rb = bands(ref);
        double worst = 0;
        for (size_t k = 0; k < b.size(); ++k) worst = std::max(worst, std::abs(b[k] - rb[k]));
        // Largest sample difference against the reference, dB of full scale.
        double diff = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < std::min(out[ch].size(), ref[ch].size()); ++k)
                diff = std::max(diff, double(std::abs(out[ch][k] - ref[ch][k])));
        std::printf("%-26s %7.3f %7.2f%% %6.2f %7.2f %+8.2f %8.2f %9.1f\n", candidates[i].name, best[i],
                    best[i] / outSeconds * 100, best[i] / best[candidates[i].reference], double(out[0].size()) / kRate,
                    20 * std::log10(rms(out) / rms(ref)), worst, diff > 0 ? 20 * std::log10(diff) : -999.0);
    }
    return 0;
}
