// Three 50 MB episodes downloaded at once from a loopback server through
// the download queue: throughput, and the memory the process needs above
// what it held idle (the files must stream to disk, not pile up in memory).
// The server runs in a child process, so its copies of the bodies are not
// counted.  The reference, in the same run, is three `curl -o` processes
// fetching the same files at once.
//
// usage: bench_downloads [folder] [runs]
//   folder: where the files go (default $TMPDIR or /tmp); removed after.
//   runs:   default 3; prints each run, then the best.
// Goal: peak RSS less than 10 MB above idle.
#include "podcasts/downloads.h"
#include "support/icy_server.h"
#include "support/recording_host.h"
#include "bench_timing.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
constexpr size_t kEpisodeBytes = size_t(50) << 20;
constexpr int kEpisodes = 3;

// "VmRSS" or "VmHWM" of this process, in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Lets the peak (VmHWM) start again from the current RSS.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The server in a child process; its port comes back through a pipe.
pid_t startServer(int& port) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string body(kEpisodeBytes, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = char((i * 2654435761u) >> 13);
        testsupport::IcyServer server([&](const std::string&) {
            testsupport::HttpReply r;
            r.statusLine = "HTTP/1.1 200 OK";
            r.headers = {"Connection: close", "Content-Type: audio/mpeg"};
            r.contentLength = true;
            r.body = body;
            return r;
        });
        int p = server.port();
        if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
        close(fds[1]);
        pause();  // until the parent ends it
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return pid;
}

uint64_t fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void removeFolder(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    ::rmdir(dir.c_str());
}

struct Run {
    double seconds = 0;
    double idleMiB = 0;
    double peakAboveIdleMiB = 0;  // the highest sample, or VmHWM, above idle
    bool ok = false;
};

Run downloadThree(DownloadManager& manager, testsupport::RecordingHost& host, const std::string& base,
                  const std::string& dir) {
    Run run;
    std::vector<DownloadRequest> list;
    for (int i = 0; i < kEpisodes; ++i)
        list.push_back({base + "/episode" + std::to_string(i) + ".mp3", dir + "/episode" + std::to_string(i) + ".mp3"});
    const long idle = statusKiB("VmRSS");
    resetPeak();
    long peak = idle;
    const auto t0 = Clock::now();
    manager.enqueueDownloads(list);
    for (;;) {
        host.drain(1, std::chrono::milliseconds(10));
        peak = std::max(peak, statusKiB("VmRSS"));
        DownloadStatus s = manager.status();
        if (s.active == 0 && s.pending == 0) break;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peak = std::max(peak, statusKiB("VmHWM"));
    run.idleMiB = double(idle) / 1024.0;
    run.peakAboveIdleMiB = double(peak - idle) / 1024.0;
    DownloadStatus s = manager.status();
    run.ok = s.batchSucceeded == kEpisodes;
    for (const DownloadRequest& r : list) run.ok = run.ok && fileSize(r.destination) == kEpisodeBytes;
    return run;
}

double curlReference(const std::string& base, const std::string& dir) {
    const auto t0 = Clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < kEpisodes; ++i) {
        const std::string url = base + "/episode" + std::to_string(i) + ".mp3";
        const std::string out = dir + "/curl" + std::to_string(i);
        pid_t pid = fork();
        if (pid == 0) {
            execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    int port = 0;
    const pid_t server = startServer(port);
    if (server <= 0 || port == 0) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The GUI thread is this program's main loop; it wakes for posted work
    // or every 10 ms to take a memory sample.
    testsupport::RecordingHost host;
    int failures = 0;
    {
        DownloadManager manager;
        // Loads the network library before the idle figure is taken.
        const std::string warm = parent + "/vox-bench-downloads-warm";
        ::mkdir(warm.c_str(), 0755);
        manager.enqueueDownload(base + "/warm.mp3", warm + "/warm.mp3");
        while (manager.status().active + manager.status().pending > 0) host.drain(1, std::chrono::milliseconds(10));
        removeFolder(warm);

        double bestSeconds = 1e9, worstPeak = 0, bestCurl = 1e9;
        for (int r = 0; r < runs; ++r) {
            const std::string dir = parent + "/vox-bench-downloads";
            removeFolder(dir);
            ::mkdir(dir.c_str(), 0755);
            Run run = downloadThree(manager, host, base, dir);
            removeFolder(dir);
            ::mkdir(dir.c_str(), 0755);
            const double curlSeconds = curlReference(base, dir);
            removeFolder(dir);
            const double mb = double(kEpisodeBytes) * kEpisodes / 1e6;
            std::printf("run %d: queue %.2f s, %.0f MB/s, peak RSS %+.2f MiB above idle (%.1f MiB)%s | "
                        "curl -o x3: %.2f s, %.0f MB/s\n",
                        r + 1, run.seconds, mb / run.seconds, run.peakAboveIdleMiB, run.idleMiB,
                        run.ok ? "" : " FAILED",
                        curlSeconds, curlSeconds > 0 ? mb / curlSeconds : 0.0);
            failures += !run.ok;
            bestSeconds = std::min(bestSeconds, run.seconds);
            worstPeak = std::max(worstPeak, run.peakAboveIdleMiB);
            if (curlSeconds > 0) bestCurl = std::min(bestCurl, curlSeconds);
        }
        const double mb = double(kEpisodeBytes) * kEpisodes / 1e6;
        std::printf("best: queue %.0f MB/s (curl %.0f MB/s); worst peak RSS %.2f MiB above idle (goal < 10) %s\n",
                    mb / bestSeconds, mb / bestCurl, worstPeak, worstPeak < 10 ? "ok" : "OVER");
    }
    for (const std::string& box : host.boxes()) std::fprintf(stderr, "message: %s\n", box.c_str());
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return failures;
}
