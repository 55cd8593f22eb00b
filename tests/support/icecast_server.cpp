/*
 * Runs a real streaming server and the ffmpeg processes that feed it as children of the test, and
 * steers them through the server's admin pages. The constructor makes the passwords and calls
 * launch() until an attempt leaves a server that answers, four times at most. startFeed() needs
 * that running server, since it uses its port and source password. Mount lists, listener counts
 * and title changes all pass through adminGet(), which returns nothing while pid_ is not positive.
 * Feeders are recorded in feeders_, from which stopFeed(), kill() and the destructor end them.
 */
#include "support/icecast_server.h"

#include "support/fixtures.h"
#include "support/icy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kIcecast = "/usr/bin/icecast2";

bool onPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Twelve bytes become 24 hex digits. No other characters appear, so launch() can put the result
// into XML and startFeed() into a URL without escaping.
std::string randomSecret() {
    unsigned char bytes[12] = {};
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!in) {
        // Not a secret worth the name, but still different per run.
        auto t = uint64_t(Clock::now().time_since_epoch().count()) ^ uint64_t(getpid());
        for (auto& b : bytes) b = static_cast<unsigned char>(t >>= 5);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Port 0 in the zeroed address makes the kernel pick a free port, which getsockname() reads back.
// The socket is closed again so that the server can bind the port, hence the number is a hint and
// not a reservation. 0 means failure.
int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Escapes all but unreserved characters and "/", so a "&" or "=" in a title cannot split the
// query: "a&b" becomes "a%26b". Bytes are taken as unsigned, which keeps c >> 4 within 0 to 15.
std::string urlEncode(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// The account an Icecast started by root runs under.
struct Account {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
// Only root gets drop = true; another user's server runs as that user. The ids are copied at once,
// since getpwnam() returns storage that a later call may overwrite.
Account unprivilegedAccount() {
    Account a;
    if (geteuid() != 0) return a;
    for (const char* name : {"icecast2", "nobody"}) {
        if (const passwd* pw = getpwnam(name)) {
            a.drop = true;
            a.uid = pw->pw_uid;
            a.gid = pw->pw_gid;
            return a;
        }
    }
    a.drop = true;
    a.uid = a.gid = 65534;
    return a;
}

// Starts `argv` with stdin from /dev/null, stdout and stderr to `logFd`,
// `fd3` (when >= 0) as descriptor 3, under `account`.  The child is killed
// when the calling thread ends.  -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, int logFd, int fd3, const Account& account) {
    // Everything the child needs is made before fork (other threads may hold
    // the allocator's lock at the fork).
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return -1;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(devnull, 0);
        // Descriptors made by dup2() lack close-on-exec, so 0 to 2 survive the exec while the
        // originals close. They are set before 3 because devnull or logFd may itself be number 3.
        dup2(logFd, 1);
        dup2(logFd, 2);
        // dup2(3, 3) would change nothing and leave close-on-exec set, so in this case the flag is
        // cleared instead.
        if (fd3 == 3)
            fcntl(3, F_SETFD, 0);
        else if (fd3 >= 0)
            dup2(fd3, 3);
        if (account.drop) {
            // Groups go first: after setuid() the process no longer has the right to change them.
            // A failure ends the child rather than letting it run as root.
            if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(126);
        }
        // After the change of user: a change of credentials clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died between fork() and prctl() sends no death signal any more; the
        // changed parent id reveals that.
        if (getppid() != parent) _exit(0);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(devnull);
    return pid;
}

// Waits for `pid` up to `ms`; true when it has ended (and was reaped).
bool reapWithin(pid_t pid, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD counts as ended: alive() may have reaped the child already.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        poll(nullptr, 0, 10);
    }
}

// Asks with SIGTERM, then forces with SIGKILL after 3 s, so a call can block for about 8 s at
// worst. The guard matters because kill() takes 0 and negative numbers as process groups or, for
// -1, as every process it may signal.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!reapWithin(pid, 3000)) {
        ::kill(pid, SIGKILL);
        reapWithin(pid, 5000);
    }
}

// waitpid() gives 0 while the child runs. Once it has ended, this very call reaps it, and later
// calls fail with ECHILD and report false again.
bool alive(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// One HTTP/1.0 exchange over loopback; the whole reply, "" on failure.
std::string httpExchange(int port, const std::string& request, int timeoutMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[8192];
        for (;;) {
            // Worked out anew for each read, so the limit covers the whole exchange. The peer
            // closing the connection is the normal end; after a timeout, what has arrived so far
            // is returned.
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, size_t(n));
        }
    }
    close(fd);
    return reply;
}

}  // namespace

bool IcecastServer::isAvailable(std::string* whyNot) {
    std::string missing;
    if (access(kIcecast, X_OK) != 0) missing = std::string(kIcecast) + " (Debian package icecast2)";
    if (!onPath("ffmpeg")) missing += std::string(missing.empty() ? "" : " and ") + "ffmpeg";
    if (whyNot) *whyNot = missing.empty() ? "" : "not installed: " + missing;
    return missing.empty();
}

IcecastServer::IcecastServer(const std::string& dir) : dir_(dir) {
    std::error_code ec;
    fs::create_directories(dir_ + "/web", ec);
    fs::create_directories(dir_ + "/admin", ec);
    sourcePassword_ = randomSecret();
    adminPassword_ = randomSecret();
    if (!isAvailable()) return;
    // The port is free when chosen but may be taken before the server binds
    // it; another one is tried then.
    for (int attempt = 0; attempt < 4 && !running(); ++attempt) launch();
}

IcecastServer::~IcecastServer() {
    for (auto& f : feeders_) terminate(f.pid);
    feeders_.clear();
    terminate(pid_);
    pid_ = -1;
}

std::string IcecastServer::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

// One attempt: a new port, a fresh config, a spawn, then up to 20 s of asking. pid_ stays set only
// on success; on failure it is -1 and the constructor may try again.
bool IcecastServer::launch() {
    port_ = freeLoopbackPort();
    if (!port_) return false;
    const Account account = unprivilegedAccount();
    const std::string config = dir_ + "/icecast.xml";
    {
        // The inner block closes the stream, which flushes the text to the file before it is
        // opened for reading below.
        std::ofstream out(config, std::ios::trunc);
        out << "<icecast>\n"
               "  <location>loopback</location><admin>test@localhost</admin>\n"
               "  <limits><clients>50</clients><sources>8</sources><queue-size>524288</queue-size>\n"
               "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
               "    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>\n"
               "    <burst-size>65535</burst-size></limits>\n"
               "  <authentication><source-password>"
            << sourcePassword_ << "</source-password>\n    <admin-user>admin</admin-user><admin-password>"
            << adminPassword_
            << "</admin-password></authentication>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
               "  <fileserve>0</fileserve>\n"
               "  <paths><basedir>"
            << xmlEscape(dir_) << "</basedir><logdir>" << xmlEscape(dir_) << "</logdir><webroot>"
            << xmlEscape(dir_ + "/web") << "</webroot><adminroot>" << xmlEscape(dir_ + "/admin")
            << "</adminroot></paths>\n"
               // "-": to standard error, which goes to our log file.
               "  <logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>3</loglevel></logging>\n"
               "</icecast>\n";
    }
    // The server reads its config through an inherited descriptor and logs
    // to one: an unprivileged server needs no access to the test's folders.
    // Readable by the server's account alone: it holds the passwords.
    chmod(config.c_str(), 0600);
    // Opening /dev/fd/3 on Linux opens the file anew and checks its permissions again, so the
    // inherited descriptor is not enough: the server's account has to own the 0600 file.
    if (account.drop && chown(config.c_str(), account.uid, account.gid) != 0) return false;
    int configFd = open(config.c_str(), O_RDONLY | O_CLOEXEC);
    int logFd = open((dir_ + "/icecast.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (configFd < 0 || logFd < 0) {
        if (configFd >= 0) close(configFd);
        if (logFd >= 0) close(logFd);
        return false;
    }
    pid_t pid = spawn({kIcecast, "-c", "/dev/fd/3"}, logFd, configFd, account);
    close(configFd);
    close(logFd);
    if (pid <= 0) return false;
    std::ofstream(dir_ + "/icecast.pid") << pid << "\n";

    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (!alive(pid)) return false;  // the port was taken, or the config refused
        // adminGet() sends nothing unless running() is true, so pid_ is set for the question and
        // taken back when no answer comes.
        pid_ = pid;
        if (answers()) return true;
        pid_ = -1;
        poll(nullptr, 0, 20);
    }
    terminate(pid);
    return false;
}

bool IcecastServer::answers() {
    int status = 0;
    adminGet("/admin/stats", &status);
    return status == 200;
}

std::string IcecastServer::adminGet(const std::string& target, int* status) {
    if (status) *status = 0;
    if (!running()) return {};
    std::string reply = httpExchange(port_,
                                     "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                         "\r\nUser-Agent: vox-tests\r\nAuthorization: " +
                                         basicAuthorization("admin", adminPassword_) + "\r\n\r\n",
                                     5000);
    if (reply.compare(0, 5, "HTTP/") != 0) return {};
    // In "HTTP/1.0 200 OK" the space is at 8, so atoi() reads from 9 and stops after 200. Without
    // a space, npos + 1 wraps to 0 and atoi() yields 0 for "HTTP".
    if (status) *status = std::atoi(reply.c_str() + reply.find(' ') + 1);
    size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

std::string IcecastServer::toneFor(const Feed& feed) {
    // Shared by every server of the process: encoding is slow to start.
    static const std::string toneDir = tempDir("icecast-tones");
    const std::string path = toneDir + "/tone-" + std::to_string(int(feed.toneHz)) + "-" +
                             std::to_string(feed.bitrateKbps) + "." + feed.format;
    if (fs::exists(path)) return path;
    std::vector<std::string> extra;
    if (feed.format == "mp3")
        // The Xing header gives ffmpeg the exact length to loop by; without
        // it the loop drifts and the feed falls behind real time.
        extra = {"-b:a", std::to_string(feed.bitrateKbps) + "k", "-id3v2_version", "0"};
    else  // a pure tone would take a fraction of the rate: noise keeps it honest
        extra = {"-af", "aeval=val(0)+0.2*(random(0)-0.5)|val(1)+0.2*(random(1)-0.5)", "-c:a", "libvorbis",
                 "-b:a", std::to_string(feed.bitrateKbps) + "k"};
    return makeTone(path, feed.toneSeconds, feed.toneHz, 0.5, 44100, 2, extra) ? path : std::string();
}

// Runs ffmpeg against the mount and polls the mount list for up to 20 s. False can also mean a
// feeder that started but was not listed in time; it stays in feeders_ until it is stopped.
bool IcecastServer::startFeed(const Feed& feed) {
    if (!running()) return false;
    const std::string tone = toneFor(feed);
    if (tone.empty()) return false;
    const bool mp3 = feed.format == "mp3";
    const std::string headers = "ice-name: " + feed.name + "\r\nice-genre: " + feed.genre +
                                "\r\nice-bitrate: " + std::to_string(feed.bitrateKbps) + "\r\nice-public: 0\r\n";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", tone,
                                     "-c", "copy", "-flush_packets", "1", "-f", mp3 ? "mp3" : "ogg"};
    if (mp3) argv.insert(argv.end(), {"-id3v2_version", "0", "-write_xing", "0"});
    argv.insert(argv.end(), {"-method", "PUT", "-chunked_post", "0", "-auth_type", "basic", "-content_type",
                             mp3 ? "audio/mpeg" : "application/ogg", "-headers", headers,
                             "http://source:" + sourcePassword_ + "@127.0.0.1:" + std::to_string(port_) + feed.mount});
    std::string logName = "feed" + feed.mount + ".log";
    for (char& c : logName)
        if (c == '/') c = '-';
    int logFd = open((dir_ + "/" + logName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) return false;
    pid_t pid = spawn(argv, logFd, -1, Account{});
    close(logFd);
    if (pid <= 0) return false;
    // Recorded before the wait, so that the feeder is still ended later when the mount does not
    // appear.
    feeders_.push_back({feed.mount, pid});

    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && alive(pid)) {
        // The closing quote is part of the match, so "/radio" is not found in an entry for
        // "/radio.mp3".
        if (adminGet("/admin/listmounts").find("mount=\"" + feed.mount + "\"") != std::string::npos) return true;
        poll(nullptr, 0, 20);
    }
    return false;
}

void IcecastServer::stopFeed(const std::string& mount) {
    for (auto it = feeders_.begin(); it != feeders_.end(); ++it) {
        if (it->mount != mount) continue;
        terminate(it->pid);
        feeders_.erase(it);
        return;
    }
}

// Both values are encoded since they go into a query string. Status 200 alone is not enough: the
// reply body carries the result of the command.
bool IcecastServer::setTitle(const std::string& mount, const std::string& title) {
    int status = 0;
    std::string body =
        adminGet("/admin/metadata?mount=" + urlEncode(mount) + "&mode=updinfo&song=" + urlEncode(title), &status);
    return status == 200 && body.find("<return>1</return>") != std::string::npos;
}

// 0 covers both a mount without listeners and one the server does not list.
int IcecastServer::listeners(const std::string& mount) {
    int status = 0;
    std::string body = adminGet("/admin/listmounts", &status);
    if (status != 200) return -1;
    size_t at = body.find("mount=\"" + mount + "\"");
    if (at == std::string::npos) return 0;
    // The search starts at this mount's entry, so counts of earlier mounts are skipped; 11 is the
    // length of "<listeners>".
    size_t tag = body.find("<listeners>", at);
    return tag == std::string::npos ? 0 : std::atoi(body.c_str() + tag + 11);
}

// Ends the server before the feeders, the reverse of the destructor, so listeners see it vanish in
// mid-stream. ::kill is needed because plain kill would name this method. With pid_ at -1 and
// feeders_ empty the destructor finds nothing left to end.
void IcecastServer::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reapWithin(pid_, 5000);
    }
    pid_ = -1;
    for (auto& f : feeders_) terminate(f.pid);
    feeders_.clear();
}

std::string IcecastServer::log() const { return readFile(dir_ + "/icecast.log"); }

}  // namespace testsupport
