// A real Icecast 2 server on a free loopback port, fed by ffmpeg, for tests
// and benchmarks that want a streaming server as listeners meet it.
//
// The server runs in the foreground as a child process with a config made
// in a private folder (its log goes there too), random source and admin
// passwords, and no daemon of the system involved.  As root it runs as an
// unprivileged user (Icecast refuses root).  Each mount is fed by an ffmpeg
// process that sends a short generated tone in a loop at its real pace.
//
// The children die with the thread that started them (a crashed test leaves
// nothing behind), so start a server from a thread that outlives it: the
// main thread, or gtest's SetUpTestSuite.  Not thread-safe: one thread owns
// the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class IcecastServer {
public:
    // Both programs are installed.  When not, `whyNot` says which is missing.
    static bool isAvailable(std::string* whyNot = nullptr);

    // Starts the server with its files in `dir` (created when missing) and
    // waits until it answers.  Check running(); log() tells why it did not.
    explicit IcecastServer(const std::string& dir);
    // Stops the feeders and the server and waits for them.
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT/mount" (`mount` begins with "/").
    std::string url(const std::string& mount) const;

    struct Feed {
        std::string mount = "/radio.mp3";
        std::string format = "mp3";  // "mp3" (audio/mpeg) or "ogg" (Ogg Vorbis)
        std::string name = "Loopback Radio";  // icy-name
        std::string genre = "Test";           // icy-genre
        int bitrateKbps = 128;                // icy-br (MP3: also the encoding rate)
        double toneSeconds = 3;               // length of the looped tone
        double toneHz = 440;
    };
    // Encodes the tone (once per format) and starts feeding `feed.mount`;
    // true once the server lists the mount.
    bool startFeed(const Feed& feed);
    // Ends the feeder of `mount` (the server drops the mount and its
    // listeners).
    void stopFeed(const std::string& mount);

    // The song title listeners get next (admin "updinfo" request; in-band
    // ICY metadata for MP3, a new chained stream with the title as a
    // Vorbis comment for Ogg).  True when the server accepted it.
    bool setTitle(const std::string& mount, const std::string& title);

    // Listeners currently on `mount`; -1 when the server did not answer.
    int listeners(const std::string& mount);

    // The server goes away at once, as a crashed or unplugged one does:
    // SIGKILL, the kernel closes every connection.  The feeders go too.
    void kill();

    // The server's log so far (its error and access log).
    std::string log() const;

private:
    struct Child {
        std::string mount;
        pid_t pid = -1;
    };
    bool launch();
    bool answers();
    // GET `target` with the admin credentials; the body, or "" on failure
    // (`status` gets the HTTP status, 0 when there was no answer).
    std::string adminGet(const std::string& target, int* status = nullptr);
    std::string toneFor(const Feed& feed);

    std::string dir_;
    std::string sourcePassword_, adminPassword_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::vector<Child> feeders_;
};

}  // namespace testsupport
