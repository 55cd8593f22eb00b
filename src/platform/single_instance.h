// One running player per user: the first process holds a lock and listens
// on a local socket; a later one hands its file arguments to it and exits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class SingleInstance {
public:
    // `dir` holds the lock and the socket ($XDG_RUNTIME_DIR in practice).
    explicit SingleInstance(std::string dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role {
        Primary,    // holds the lock and already listens: this process is the player
        HandedOver, // the running player took every file (or, without files, was found)
        Alone,      // a holder exists but could not be reached in time: run unlocked
    };
    // Settles this process's part at start-up.  A process that does not get
    // the lock keeps trying, within `patience`, to reach the holder's socket
    // (it may be a moment from listening) or to take the lock once the holder
    // has gone.  With `runAlongside` and no files a held lock means Alone at
    // once.  A Primary listens from here on; see `deliverTo`.
    // With `serveNow` false a Primary binds the socket but accepts nothing
    // until `startServing` (or `keepAcrossExec` and `adopt` in the program
    // it executes): connections wait in the socket's backlog meanwhile.
    Role start(const std::vector<std::string>& files, bool runAlongside,
               std::chrono::milliseconds patience = std::chrono::seconds(5), bool serveNow = true);

    // True when this process now holds the instance lock.
    bool acquire();
    // Another process holds the lock: sends `paths[from..]` to it, in order,
    // the first of all tagged 1 and the later ones 2.  Returns how many
    // paths were taken (each is acknowledged), so a retry can go on from
    // there; -1 when nobody listens.
    int forward(const std::vector<std::string>& paths, size_t from = 0) const;
    // Primary only: accepts connections on a thread of its own from now on.
    // Paths received before `deliverTo` wait.  Connections from other users
    // are refused.
    bool listen(bool serveNow = true);
    bool startServing();
    // Primary that has not started serving: lets the lock and the socket
    // survive exec and returns their description for `adopt`, which the
    // executed program calls to carry on as the Primary.
    std::string keepAcrossExec();
    bool adopt(const std::string& kept);
    // The files of quick starts that reached this process before its
    // playlist exists, merged with `own` (this process's files) in the order
    // the processes were started, whichever of them got the lock.
    std::vector<std::string> takeWaiting(const std::vector<std::string>& own);
    // Waits, at most `limit`, until the starts that are already connected
    // (they queue up before this process serves) have handed over their
    // files, so that `takeWaiting` sees them.  Returns at once when none is.
    // Any thread but the listening one.
    void awaitConnected(std::chrono::milliseconds limit);
    // Hands every waiting path to `onFile` (on the calling thread) in the
    // order their processes were started, then calls it on the listening
    // thread for each later one as it arrives.
    void deliverTo(std::function<void(const std::string& path)> onFile);
    // Calls `show` on the listening thread each time a start without files
    // reaches this process (the user started the player again: its window
    // should come back, also from the tray).  Before this is set such
    // requests are dropped: the window is not up yet.
    void onShowRequest(std::function<void()> show);
    // Closes the socket (later starts wait for the lock instead of handing
    // files to a player that is closing); the lock stays held.
    void stopListening();

    // Where the socket lives: `dir`/voxtrellian.sock, or, when that path
    // cannot hold a socket (too long for sockaddr_un, or taken by something
    // that is not a socket), a name in the Linux abstract namespace that
    // starts with '@' here and with a NUL byte in the address.
    std::string socketName() const;
    // (process start time in clock ticks, pid): orders quick starts.
    using StartKey = std::pair<uint64_t, uint64_t>;
    bool listening() const { return listenFd_ >= 0; }

private:
    void serve(int fd);

    std::string dir_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    void* thread_ = nullptr;
    std::atomic<bool> serving_{false};  // the listening thread is taking a connection
    std::string boundName_;
    std::mutex mutex_;
    std::deque<std::pair<StartKey, std::string>> waiting_;
    std::function<void(const std::string&)> onFile_;
    std::function<void()> onShow_;
};

// Default folder for the lock and socket: $XDG_RUNTIME_DIR, else the
// player's data folder.
std::string instanceDirectory();
