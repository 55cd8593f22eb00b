// One running player per user: the first process holds a lock and listens
// on a local socket; a later one hands its file arguments to it and exits.
#pragma once

#include <functional>
#include <string>
#include <vector>

class SingleInstance {
public:
    // `dir` holds the lock and the socket ($XDG_RUNTIME_DIR in practice).
    explicit SingleInstance(std::string dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the instance lock.
    bool acquire();
    // Another process holds the lock: sends `paths` to it, in order, each
    // tagged first (1) or later (2).  False when nobody listens (the other
    // process is starting or closing), so the caller runs on its own.
    bool forward(const std::vector<std::string>& paths) const;
    // Primary only: accepts connections on a thread of its own and calls
    // `onFile` there for every path received, in order.  Connections from
    // other users are refused.
    bool listen(std::function<void(const std::string& path)> onFile);

    std::string socketPath() const;

private:
    std::string dir_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    void* thread_ = nullptr;
};

// Default folder for the lock and socket: $XDG_RUNTIME_DIR, else the
// player's data folder.
std::string instanceDirectory();
