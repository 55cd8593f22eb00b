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
    uint64_t number;
};

// Numbers events, so that a sync only hears of events posted after it was
// set (a URL stream's first title arrives while it opens, before the
// caller could set a sync, and may be run only later).
std::atomic<uint64_t> eventCount{0};

// A removed sync's procedure must not run once the removal returned, so
// each run is announced here and removal waits for it.
std::mutex runMutex;
std::condition_variable runCv;
const SyncSlot* running = nullptr;
thread_local bool onSyncThread = false;

void runEvent(const SyncEvent& ev) {
    // A freed channel is gone from the registry, so a late event of a freed
    // stream finds nothing to call.
    ChannelPtr ch = findChannel(ev.channel);
    if (!ch) return;
    std::vector<std::pair<Handle, std::shared_ptr<SyncSlot>>> slots;
    {
        std::lock_guard lock(ch->mutex);
        for (auto& s : ch->syncs)
            if (s.type == ev.type) slots.emplace_back(s.handle, s.slot);
    }
    for (auto& [h, slot] : slots) {
        {
            std::lock_guard lock(runMutex);
            if (slot->removed || !slot->proc || ev.number <= slot->since) continue;
            running = slot.get();
        }
        slot->proc(h, ev.channel);
        std::lock_guard lock(runMutex);
        running = nullptr;
        runCv.notify_all();
    }
}

// The worker is started on the first event.  At process exit whatever is
// still queued is dropped: the channels it names are being torn down.
struct SyncWorker {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<SyncEvent> queue;
    std::thread thread;
    bool draining = false;  // stop once the queue is empty
    bool quitting = false;  // stop now

    ~SyncWorker() { stop(true); }

    void loop() {
        onSyncThread = true;
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return quitting || draining || !queue.empty(); });
            if (quitting || queue.empty()) return;
            SyncEvent ev = queue.front();
            queue.pop_front();
            lock.unlock();
            runEvent(ev);
            lock.lock();
        }
    }

    void post(const SyncEvent& ev) {
        std::lock_guard lock(mutex);
        if (!thread.joinable()) {
            draining = quitting = false;
            thread = std::thread([this] { loop(); });
        }
        queue.push_back(ev);
        cv.notify_one();
    }

    void stop(bool now) {
        std::thread t;
        {
            std::lock_guard lock(mutex);
            (now ? quitting : draining) = true;
            cv.notify_one();
            t = std::move(thread);
        }
        if (!t.joinable()) return;
        // A sync procedure that frees the output must not wait for itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
        std::lock_guard lock(mutex);
        queue.clear();
    }
};

SyncWorker worker;

}  // namespace

void postSync(Handle channel, SyncType type) { worker.post({channel, type, ++eventCount}); }

void retireSync(SyncSlot& slot) {
    std::unique_lock lock(runMutex);
    slot.removed = true;
    // A procedure that removes its own sync (or frees its stream) returns
    // after the removal; it cannot wait for itself.
    if (onSyncThread) return;
    runCv.wait(lock, [&] { return running != &slot; });
}

// Runs what is queued, then ends the thread; called when output is freed.
void stopSyncThread() { worker.stop(false); }

Handle channelSetSync(Handle h, SyncType type, SyncProc proc) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return 0;
    if (type != SyncType::End && type != SyncType::Meta) {
        setLastError(Error::IllegalType);
        return 0;
    }
    Handle sh = newHandle();
    auto slot = std::make_shared<SyncSlot>();
    slot->proc = std::move(proc);
    slot->since = eventCount.load();
    {
        std::lock_guard lock(ch->mutex);
        ch->syncs.push_back({sh, type, std::move(slot)});
    }
    registerOwned(sh, h);
    setLastError(Error::Ok);
    return sh;
}

bool channelRemoveSync(Handle h, Handle sync) {
    ChannelPtr ch = findChannel(h);
    if (!ch) return false;
    std::shared_ptr<SyncSlot> slot;
    {
        std::lock_guard lock(ch->mutex);
        for (auto it = ch->syncs.begin(); it != ch->syncs.end(); ++it) {
            if (it->handle == sync) {
                slot = std::move(it->slot);
                ch->syncs.erase(it);
                break;
            }
        }
    }
    if (!slot) {
        setLastError(Error::Handle);
        return false;
    }
    unregisterOwned(sync);
    retireSync(*slot);
    setLastError(Error::Ok);
    return true;
}

}  // namespace al
