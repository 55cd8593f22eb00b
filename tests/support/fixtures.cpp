/*
 * Builds throwaway files for tests and measures audio. Text, MIDI and WAV bytes are put together
 * in memory, while tones, sweeps and decoding go through the ffmpeg program by way of runCommand,
 * so those need ffmpeg on the path. Folders from tempDir are entered in one process-wide list,
 * whose destructor deletes them at exit. The measures take interleaved samples; the two frequency
 * measures first mix the channels down to one.
 */
#include "support/fixtures.h"

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cmath>
#include <cstdint>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// The folders a test program made, removed when it exits normally, so a
// run of the whole suite (one process per test) leaves no gigabytes of
// tones and databases behind.  Only the process that made them removes
// them: a forked child that exits must not pull them from under its parent.
class MadeFolders {
public:
    // Locked because tests may ask for folders from several threads.
    void add(const fs::path& dir) {
        std::lock_guard<std::mutex> guard(lock_);
        dirs_.push_back(dir);
    }
    ~MadeFolders() {
        if (getpid() != owner_) return;
        std::error_code ec;
        // The error_code form keeps a failed deletion from throwing out of a destructor, which
        // would end the program.
        for (const fs::path& dir : dirs_) fs::remove_all(dir, ec);
    }

private:
    // Taken when the list is first used. A child forked later inherits this value, so its own
    // getpid() differs and its destructor does nothing, even for folders the child added itself.
    const pid_t owner_ = getpid();
    std::mutex lock_;
    std::vector<fs::path> dirs_;
};

MadeFolders& madeFolders() {
    // Built on the first call and destroyed at normal exit; a crash or _exit() skips the
    // destructor and leaves the folders.
    static MadeFolders folders;
    return folders;
}

}  // namespace

std::string tempDir(const std::string& name) {
    const char* base = std::getenv("VOX_TEST_TMP");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path() / "vox-tests";
    // The process id keeps test programs running side by side apart: "radio-mp3" in process 1234
    // becomes radio-mp3-1234. Within one process the same name gives the same path, and the second
    // call wipes what the first one held.
    fs::path dir = root / (name + "-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    madeFolders().add(dir);
    return dir.string();
}

int runCommand(const std::vector<std::string>& argv, std::string* out) {
    // Everything the child needs is made before fork: the test programs run
    // audio threads, and a child that allocates while one of them held the
    // allocator's lock at the fork would wait for it forever.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return -1;
    int pipefd[2];
    // Close-on-exec keeps these ends out of programs started at the same moment by other threads;
    // a stray copy of the write end would hold off end of file in the read loop below.
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        close(devnull);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(devnull);
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(devnull, 0);
        // The copies dup2 makes do not carry close-on-exec, so the command keeps descriptors 0 to
        // 2 and loses the originals.
        dup2(out ? pipefd[1] : devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        // Reached only when exec fails, so a missing program comes back as 127. _exit leaves the
        // parent's buffered output and static objects alone.
        _exit(127);
    }
    close(devnull);
    // The parent's own write end has to go, or read() would never report end of file.
    close(pipefd[1]);
    char buf[65536];
    ssize_t n;
    // Drained before waitpid: a command with more output than the pipe holds would block, and
    // waiting for it first would hang both. Output is appended to what the caller's string already
    // has.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        if (out) out->append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A command killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeTone(const std::string& path, double seconds, double freq, double amplitude, int rate,
              int channels, const std::vector<std::string>& extra) {
    std::ostringstream src;
    src << "aevalsrc=" << amplitude << "*sin(2*PI*" << freq << "*t):s=" << rate << ":d=" << seconds;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                                     "-i", src.str(), "-ac", std::to_string(channels)};
    // Placed after the input, so ffmpeg takes them as output options.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    return runCommand(argv) == 0 && fs::exists(path);
}

// MIDI files store numbers high byte first: 480 is 0x01E0 and goes out as 01 E0.
static void put16(std::string& s, unsigned v) {
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}
static void put32(std::string& s, unsigned v) {
    put16(s, v >> 16);
    put16(s, v & 0xffff);
}

bool makeMidi(const std::string& path, int notes) {
    std::string track;
    // tempo 500000 us per quarter note, 480 ticks per quarter: a quarter = 0.5 s
    track += std::string("\x00\xff\x51\x03\x07\xa1\x20", 7);
    track += std::string("\x00\xc0\x00", 3);  // program change: piano
    for (int i = 0; i < notes; ++i) {
        // Climbs twelve semitones from 60 to 71, then starts over.
        unsigned char note = static_cast<unsigned char>(60 + (i % 12));
        track += std::string("\x00\x90", 2);
        track.push_back(char(note));
        track.push_back(char(100));
        // delta 480 as a variable-length quantity: 0x83 0x60
        track += std::string("\x83\x60\x80", 3);
        track.push_back(char(note));
        track.push_back(char(0));
    }
    track += std::string("\x00\xff\x2f\x00", 4);
    std::string file = "MThd";
    put32(file, 6);
    put16(file, 0);
    put16(file, 1);
    put16(file, 480);
    file += "MTrk";
    // The chunk length precedes the data, so the track is built first. Four notes give 7 + 3 + 4 *
    // 9 + 4 = 50 bytes.
    put32(file, unsigned(track.size()));
    file += track;
    writeFile(path, file);
    return true;
}

namespace {

// A canonical 44-byte WAV header: `format` 1 (PCM) or 3 (IEEE float).
std::string wavHeader(int format, int bits, int channels, int rate, uint32_t dataBytes) {
    std::string w;
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w.push_back(char((v >> (8 * i)) & 0xff));
    };
    const uint32_t frameBytes = uint32_t(channels) * uint32_t(bits / 8);
    w += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    le(36 + dataBytes, 4);
    w += "WAVEfmt ";
    le(16, 4), le(uint32_t(format), 2), le(uint32_t(channels), 2), le(uint32_t(rate), 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz has 4-byte frames and
    // 176400 bytes a second.
    le(uint32_t(rate) * frameBytes, 4), le(frameBytes, 2), le(uint32_t(bits), 2);
    w += "data";
    le(dataBytes, 4);
    return w;
}

}  // namespace

bool writeWav(const std::string& path, const std::vector<float>& x, int rate, int channels) {
    std::string wav = wavHeader(1, 16, channels, rate, uint32_t(x.size() * 2));
    for (float v : x) {
        // Clipped before scaling so the value fits 16 bits: 0.5 becomes 16384, and -1 becomes
        // -32767. A NaN comes out at full scale, since fmin returns its other argument.
        const auto q = uint16_t(int16_t(std::lround(std::fmax(-1.0f, std::fmin(1.0f, v)) * 32767.0f)));
        wav.push_back(char(q & 0xff));
        wav.push_back(char(q >> 8));
    }
    std::ofstream f(path, std::ios::binary);
    f << wav;
    return bool(f);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string floatWav(const std::vector<float>& samples, int channels, int rate, int declaredChannels,
                     long long declaredDataBytes) {
    // Zero counts as a declared value; only a negative one falls back to the real count.
    const int ch = declaredChannels >= 0 ? declaredChannels : channels;
    const uint32_t dataBytes = uint32_t(declaredDataBytes >= 0 ? declaredDataBytes
                                                                : (long long)(samples.size() * sizeof(float)));
    std::string w = wavHeader(3, 32, ch, rate, dataBytes);
    w.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    return w;
}

int64_t localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

double rms(const std::vector<float>& x, int channels, int channel) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // A negative channel takes in every sample.
        if (channel >= 0 && int(i % size_t(channels)) != channel) continue;
        sum += double(x[i]) * x[i];
        ++n;
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

double peak(const std::vector<float>& x) {
    double p = 0;
    for (float v : x) p = std::max(p, double(std::fabs(v)));
    return p;
}

static std::vector<double> mono(const std::vector<float>& x, int channels) {
    // The division drops an incomplete last frame. Channels are averaged, so opposite phases
    // cancel out.
    std::vector<double> m(x.size() / size_t(channels));
    for (size_t f = 0; f < m.size(); ++f) {
        double s = 0;
        for (int c = 0; c < channels; ++c) s += x[f * size_t(channels) + size_t(c)];
        m[f] = s / channels;
    }
    return m;
}

double peakFrequency(const std::vector<float>& x, int channels, int rate) {
    std::vector<double> m = mono(x, channels);
    size_t n = 1;
    while (n * 2 <= m.size() && n < (1u << 17)) n *= 2;
    if (n < 64) return 0;
    // centre window of n samples, Hann-weighted, radix-2 FFT
    size_t off = (m.size() - n) / 2;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = m[off + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    // Puts the samples in bit-reversed order, which the in-place passes below need; with n = 64,
    // index 1 trades places with 32. The i < j test stops a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins pairs of half-length transforms into ones of length len, until one covers
    // the whole window.
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> wl = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    // Bin 0 is left out so that a constant offset cannot win. Silence stays at bin 1 and returns
    // rate / n, not zero.
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    // Bins lie rate / n apart. Three seconds at 44100 Hz give n = 131072 and steps of about 0.34
    // Hz, so 440 Hz lands in bin 1308 and reads as about 440.08.
    return double(best) * rate / double(n);
}

double toneEnergy(const std::vector<float>& x, int channels, int rate, double freq) {
    std::vector<double> m = mono(x, channels);
    double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (double v : m) {
        double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // Dividing by the squared length makes the result independent of duration: a long sine of
    // amplitude A at this frequency gives about A * A / 4, or 0.0625 for 0.5.
    return m.empty() ? 0 : power / (double(m.size()) * double(m.size()));
}

std::vector<float> decodeWithFfmpeg(const std::string& path, int rate, int channels) {
    std::string out;
    if (runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le", "-ac",
                    std::to_string(channels), "-ar", std::to_string(rate), "-"},
                   &out) != 0)
        return {};
    std::vector<float> v(out.size() / sizeof(float));
    std::memcpy(v.data(), out.data(), v.size() * sizeof(float));
    return v;
}

bool makeSweep(const std::string& path, double seconds, double f0, double f1, double amplitude, int rate,
               int channels, const std::vector<std::string>& extra) {
    std::ostringstream src;
    // Frequency is the slope of the phase, hence the halved factor: 200 to 2000 Hz over 3 seconds
    // gives 200t + 300t², whose slope 200 + 600t reaches 2000 at the end.
    src << "aevalsrc=" << amplitude << "*sin(2*PI*(" << f0 << "*t+" << (f1 - f0) / (2 * seconds)
        << "*t*t)):s=" << rate << ":d=" << seconds;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                                     "-i", src.str(), "-ac", std::to_string(channels)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    return runCommand(argv) == 0 && fs::exists(path);
}


const std::string& radioMp3() {
    // The static runs ffmpeg once per process, even with several threads calling. The result of
    // makeTone is not looked at, so without ffmpeg the string is empty and stays so.
    static const std::string bytes = [] {
        std::string path = tempDir("radio-mp3") + "/radio.mp3";
        makeTone(path, 3, 440, 0.5, 44100, 2, {"-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0"});
        return readFile(path);
    }();
    return bytes;
}

}  // namespace testsupport
