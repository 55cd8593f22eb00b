// Sync procedures run here, on one library thread, so that neither the
// device callback nor a decoder thread ever waits for caller code.
#include "audiolib/channel.h"

#include <condition_variable>
#include <thread>

namespace al {

namespace {

struct SyncEvent {
    Handle channel;
    SyncType type;
};

std::mutex queueMutex;
std::condition_variable queueCv;
std::deque<SyncEvent> queue;
std::thread worker;
bool stopping = false;

void runEvent(const SyncEvent& ev) {
    ChannelPtr ch = findChannel(ev.channel);
    if (!ch) return;
    std::vector<std::pair<Handle, SyncProc>> procs;
    {
        std::lock_guard lock(ch->mutex);
        for (auto& s : ch->syncs)
            if (s.type == ev.type) procs.emplace_back(s.handle, s.proc);
    }
    for (auto& [h, proc] : procs)
        if (proc) proc(h, ev.channel);
}

void workerLoop() {
    std::unique_lock lock(queueMutex);
    for (;;) {
        queueCv.wait(lock, [] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        SyncEvent ev = queue.front();
        queue.pop_front();
        lock.unlock();
        runEvent(ev);
        lock.lock();
    }
}

}  // namespace

void postSync(Handle channel, SyncType type) {
    std::lock_guard lock(queueMutex);
    if (!worker.joinable()) {
        stopping = false;
        worker = std::thread(workerLoop);
    }
    queue.push_back({channel, type});
    queueCv.notify_one();
}

// Runs what is queued, then ends the thread; called when output is freed.
void stopSyncThread() {
    std::thread t;
    {
        std::lock_guard lock(queueMutex);
        stopping = true;
        queueCv.notify_one();
        t = std::move(worker);
    }
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

Handle channelSetSync(Handle h, SyncType type, SyncProc proc) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return 0;
    if (type != SyncType::End && type != SyncType::Meta) {
        setLastError(Error::IllegalType);
        return 0;
    }
    Handle sh = newHandle();
    {
        std::lock_guard lock(ch->mutex);
        ch->syncs.push_back({sh, type, std::move(proc)});
    }
    registerOwned(sh, h);
    setLastError(Error::Ok);
    return sh;
}

bool channelRemoveSync(Handle h, Handle sync) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    std::lock_guard lock(ch->mutex);
    for (auto it = ch->syncs.begin(); it != ch->syncs.end(); ++it) {
        if (it->handle == sync) {
            ch->syncs.erase(it);
            unregisterOwned(sync);
            setLastError(Error::Ok);
            return true;
        }
    }
    setLastError(Error::Handle);
    return false;
}

}  // namespace al
