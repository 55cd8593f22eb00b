// The instance lock and the hand-over socket, between real processes.
#include "platform/single_instance.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Exit codes of the child below, one per role.
constexpr int kHandedOver = 20, kAlone = 21, kPrimary = 22;

// Starts this test program again as one "player start" (the test
// SingleInstanceChild.Run): it settles its role in VOX_INSTANCE_DIR with the
// file VOX_INSTANCE_FILE (none when empty).  A primary waits for the file
// VOX_INSTANCE_GO (its window being built meanwhile), takes VOX_INSTANCE_EXPECT
// handed-over files and writes its playlist, one file a line, to
// VOX_INSTANCE_OUT.  With VOX_INSTANCE_HOLD it waits for that file before
// anything else (a start the scheduler keeps waiting).  Returns the pid.
pid_t startPlayer(const std::string& dir, const std::string& file, const std::string& out = "",
                  const std::string& go = "", int expect = 0, const std::string& hold = "") {
    // Everything the child needs is made before fork: the parent runs a
    // listening thread, and a child that allocates while that thread held
    // the allocator's lock at the fork would wait for it forever.
    std::vector<std::string> env = {"VOX_INSTANCE_DIR=" + dir, "VOX_INSTANCE_FILE=" + file,
                                    "VOX_INSTANCE_OUT=" + out, "VOX_INSTANCE_GO=" + go,
                                    "VOX_INSTANCE_EXPECT=" + std::to_string(expect), "VOX_INSTANCE_HOLD=" + hold};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SingleInstanceChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(devnull, 1);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(devnull);
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A player in this process: holds the lock, listens, collects what arrives.
struct Receiver {
    explicit Receiver(const std::string& dir) : instance(dir) {}
    bool start() {
        if (!instance.acquire() || !instance.listen()) return false;
        instance.deliverTo([this](const std::string& p) {
            std::lock_guard l(m);
            got.push_back(p);
            cv.notify_all();
        });
        return true;
    }
    std::vector<std::string> waitFor(size_t n) {
        std::unique_lock l(m);
        cv.wait_for(l, 20s, [&] { return got.size() >= n; });
        return got;
    }
    SingleInstance instance;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
};

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool lockHeld(const std::string& dir) {
    int fd = open((dir + "/voxtrellian.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

TEST(SingleInstanceChild, Run) {
    const char* dir = std::getenv("VOX_INSTANCE_DIR");
    if (!dir) GTEST_SKIP() << "runs only as a child of the other tests";
    std::string file = std::getenv("VOX_INSTANCE_FILE");
    std::vector<std::string> files;
    if (!file.empty()) files.push_back(file);
    std::string hold = std::getenv("VOX_INSTANCE_HOLD");
    while (!hold.empty() && !std::filesystem::exists(hold)) std::this_thread::sleep_for(5ms);
    SingleInstance instance(dir);
    SingleInstance::Role role = instance.start(files, false, 20s);
    if (role == SingleInstance::Role::HandedOver) _exit(kHandedOver);
    if (role == SingleInstance::Role::Alone) _exit(kAlone);
    std::string go = std::getenv("VOX_INSTANCE_GO");
    while (!go.empty() && !std::filesystem::exists(go)) std::this_thread::sleep_for(5ms);
    files = instance.takeWaiting(files);
    std::mutex m;
    std::condition_variable cv;
    size_t expect = size_t(std::atoi(std::getenv("VOX_INSTANCE_EXPECT")));
    instance.deliverTo([&](const std::string& p) {
        std::lock_guard l(m);
        files.push_back(p);
        cv.notify_all();
    });
    {
        std::unique_lock l(m);
        cv.wait_for(l, 20s, [&] { return files.size() >= expect + 1; });
        std::ofstream out(std::getenv("VOX_INSTANCE_OUT"));
        for (auto& f : files) out << f << '\n';
    }
    _exit(kPrimary);
}

TEST(SingleInstance, SecondProcessHandsOverItsFilesInOrder) {
    std::string dir = testsupport::tempDir("instance");
    Receiver first(dir);
    ASSERT_TRUE(first.start());
    // Several files from one start, including a long one.
    const std::vector<std::string> files = {"/music/a.mp3", "/music/ü b.flac", std::string(5000, 'x')};
    SingleInstance second(dir);
    ASSERT_FALSE(second.acquire());
    EXPECT_EQ(second.forward(files), 3);
    EXPECT_EQ(first.waitFor(3), files);
    // And from another process.
    EXPECT_EQ(exitCode(startPlayer(dir, "/music/c.ogg")), kHandedOver);
    EXPECT_EQ(first.waitFor(4).back(), "/music/c.ogg");
}

// Starting the player again without files brings its window back (it may
// be hidden in the tray); files never count as such a request.
TEST(SingleInstance, AStartWithoutFilesAsksForTheWindow) {
    std::string dir = testsupport::tempDir("instance-show");
    Receiver first(dir);
    ASSERT_TRUE(first.start());
    SingleInstance second(dir);
    ASSERT_FALSE(second.acquire());
    EXPECT_EQ(second.forward({}), 0);  // before the window is up: dropped

    int shows = 0;
    first.instance.onShowRequest([&] {
        std::lock_guard l(first.m);
        ++shows;
        first.cv.notify_all();
    });
    EXPECT_EQ(second.forward({"/music/a.mp3"}), 1);
    EXPECT_EQ(second.forward({}), 0);
    EXPECT_EQ(exitCode(startPlayer(dir, "")), kHandedOver);
    std::unique_lock l(first.m);
    first.cv.wait_for(l, 20s, [&] { return shows >= 2; });
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(first.got, std::vector<std::string>{"/music/a.mp3"});
}

// A shell opening ten selected files starts ten players at once.  The
// first owns the hand-off from the moment it holds the lock, well before
// its window is ready; the files wait there and come out in order.
TEST(SingleInstance, QuickStartsReachTheOnePlayerBeforeItsWindowIsReady) {
    std::string dir = testsupport::tempDir("instance-burst");
    std::string out = dir + "/received", go = dir + "/go";
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) files.push_back("/music/track " + std::to_string(i) + ".mp3");
    pid_t primary = startPlayer(dir, files[0], out, go, 9);
    for (int i = 0; i < 2000 && !lockHeld(dir); ++i) std::this_thread::sleep_for(5ms);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(exitCode(startPlayer(dir, files[size_t(i)])), kHandedOver) << i;
    testsupport::writeFile(go, "");
    EXPECT_EQ(exitCode(primary), kPrimary);
    EXPECT_EQ(lines(out), files);
}

// The scheduler may let a later start reach the lock first: the files of
// all starts still come out in the order the starts were made.
TEST(SingleInstance, PlayerThatWasNotFirstStillListsTheStartsInOrder) {
    std::string dir = testsupport::tempDir("instance-overtaken");
    std::string out = dir + "/received", go = dir + "/go", hold = dir + "/hold";
    pid_t early = startPlayer(dir, "/early.mp3", "", "", 0, hold);
    pid_t late = startPlayer(dir, "/late.mp3", out, go, 1);
    for (int i = 0; i < 2000 && !lockHeld(dir); ++i) std::this_thread::sleep_for(5ms);
    testsupport::writeFile(hold, "");
    EXPECT_EQ(exitCode(early), kHandedOver);
    testsupport::writeFile(go, "");
    EXPECT_EQ(exitCode(late), kPrimary);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"/early.mp3", "/late.mp3"}));
}

// The launcher binds the socket and the player it executes serves it: the
// starts that came meanwhile wait in the socket's queue, each sender
// blocked on its first answer.  They are let in before the playlist forms,
// so their files join it in the order of the starts, not later as files
// handed to a running player.
TEST(SingleInstance, StartsQueuedBeforeServingJoinThePlaylistInOrder) {
    std::string dir = testsupport::tempDir("instance-queued");
    SingleInstance player(dir);
    ASSERT_TRUE(player.acquire());
    ASSERT_TRUE(player.listen(false));
    // One message as forward() sends it: kind, 4-byte little-endian length, body.
    auto message = [](char kind, const std::string& body) {
        uint32_t n = uint32_t(body.size());
        return std::string{kind, char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16 & 0xff), char(n >> 24)} + body;
    };
    // Senders as forward() is one: connected (connect returns once the
    // connection is queued), then each message waits for its answer.  The
    // start key "1 1" is older than this process's; a sender without one
    // counts as the latest.
    auto queue = [&](std::vector<std::string> messages) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = player.socketName();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return std::async(std::launch::async, [fd, messages] {
            int answered = 0;
            for (const std::string& m : messages) {
                char ack = 0;
                if (write(fd, m.data(), m.size()) != ssize_t(m.size()) || read(fd, &ack, 1) != 1 || ack != 1) break;
                ++answered;
            }
            close(fd);
            return answered;
        });
    };
    auto early = queue({message(3, "1 1"), message(1, "/early.mp3")});
    auto late = queue({message(1, "/late.mp3")});
    ASSERT_TRUE(player.startServing());
    player.awaitConnected(20s);
    EXPECT_EQ(player.takeWaiting({"/own.mp3"}), (std::vector<std::string>{"/early.mp3", "/own.mp3", "/late.mp3"}));
    EXPECT_EQ(early.get(), 2);
    EXPECT_EQ(late.get(), 1);
}

// Starts that all come at once: one becomes the player, every other hands
// its file over (none runs a second player), and nothing is lost.
TEST(SingleInstance, SimultaneousStartsGiveOnePlayer) {
    std::string dir = testsupport::tempDir("instance-rush");
    std::string out = dir + "/received";
    std::vector<pid_t> pids;
    for (int i = 0; i < 6; ++i) pids.push_back(startPlayer(dir, "/f" + std::to_string(i), out, "", 5));
    int primaries = 0, handed = 0;
    for (pid_t p : pids) {
        int code = exitCode(p);
        primaries += code == kPrimary;
        handed += code == kHandedOver;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handed, 5);
    std::vector<std::string> got = lines(out);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/f0", "/f1", "/f2", "/f3", "/f4", "/f5"}));
}

// A player may quit as soon as the file it waited for arrives.  The sender
// must know by then that the file was taken: otherwise it offers the file
// again, finds the lock free and becomes a second player.
TEST(SingleInstance, SenderHasItsAnswerBeforeThePlayerActsOnTheFile) {
    std::string dir = testsupport::tempDir("instance-answer");
    SingleInstance player(dir);
    ASSERT_TRUE(player.acquire());
    ASSERT_TRUE(player.listen());
    std::promise<void> answered;
    std::future<void> answer = answered.get_future();
    std::atomic<bool> senderKnew{false};
    player.deliverTo([&](const std::string&) { senderKnew = answer.wait_for(10s) == std::future_status::ready; });
    SingleInstance sender(dir);
    EXPECT_EQ(sender.forward({"/a.mp3"}), 1);
    answered.set_value();
    player.stopListening();
    EXPECT_TRUE(senderKnew);
}

// A start that finds the lock taken but nobody listening yet waits for the
// socket instead of opening a second player; one that finds the holder
// gone becomes the player.
TEST(SingleInstance, LaterStartWaitsForTheHolder) {
    std::string dir = testsupport::tempDir("instance-wait");
    {
        Receiver first(dir);
        ASSERT_TRUE(first.instance.acquire());
        pid_t child = startPlayer(dir, "/a.mp3");
        std::this_thread::sleep_for(100ms);  // let it find nobody listening at least once
        ASSERT_TRUE(first.start());
        EXPECT_EQ(exitCode(child), kHandedOver);
        EXPECT_EQ(first.waitFor(1), std::vector<std::string>{"/a.mp3"});
    }
    auto holder = std::make_unique<SingleInstance>(dir);
    ASSERT_TRUE(holder->acquire());
    pid_t child = startPlayer(dir, "/b.mp3", dir + "/out");
    std::this_thread::sleep_for(100ms);
    holder.reset();
    EXPECT_EQ(exitCode(child), kPrimary);
}

TEST(SingleInstance, StartWithoutFiles) {
    std::string dir = testsupport::tempDir("instance-nofiles");
    Receiver first(dir);
    ASSERT_TRUE(first.start());
    SingleInstance second(dir);
    EXPECT_EQ(second.start({}, false), SingleInstance::Role::HandedOver);
    SingleInstance third(dir);
    EXPECT_EQ(third.start({}, true), SingleInstance::Role::Alone);  // multiple instances allowed
    EXPECT_EQ(third.start({"/a.mp3"}, true), SingleInstance::Role::HandedOver);
    EXPECT_EQ(first.waitFor(1), std::vector<std::string>{"/a.mp3"});
}

TEST(SingleInstance, HolderThatNeverListensLeavesTheStartAlone) {
    std::string dir = testsupport::tempDir("instance-alone");
    SingleInstance holder(dir);
    ASSERT_TRUE(holder.acquire());
    SingleInstance second(dir);
    EXPECT_EQ(second.start({"/a.mp3"}, false, 200ms), SingleInstance::Role::Alone);
}

TEST(SingleInstance, ClosingPlayerTakesNoMoreFiles) {
    std::string dir = testsupport::tempDir("instance-closing");
    Receiver first(dir);
    ASSERT_TRUE(first.start());
    first.instance.stopListening();
    SingleInstance second(dir);
    EXPECT_EQ(second.forward({"/a.mp3"}), -1);
}

// Where a socket cannot live at the usual path, both ends agree on another
// name, and the hand-over works.
TEST(SingleInstance, SocketPathThatCannotHoldASocket) {
    struct Case {
        const char* what;
        std::string dir;
        bool blockWithDirectory;
    };
    std::string base = testsupport::tempDir("instance-path");
    std::vector<Case> cases = {
        {"usual", base + "/usual", false},
        {"too long for sun_path", base + "/" + std::string(120, 'r'), false},
        {"directory at the socket path", base + "/blocked", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(c.dir);
        if (c.blockWithDirectory) std::filesystem::create_directories(c.dir + "/voxtrellian.sock");
        Receiver first(c.dir);
        ASSERT_TRUE(first.start());
        EXPECT_TRUE(first.instance.listening());
        EXPECT_EQ(first.instance.socketName()[0] == '@', c.dir != base + "/usual");
        EXPECT_EQ(exitCode(startPlayer(c.dir, "/x.mp3")), kHandedOver);
        EXPECT_EQ(first.waitFor(1), std::vector<std::string>{"/x.mp3"});
    }
}

TEST(SingleInstance, TheLockIsFreedWithItsHolder) {
    std::string dir = testsupport::tempDir("instance-release");
    {
        SingleInstance a(dir);
        ASSERT_TRUE(a.acquire());
        EXPECT_TRUE(lockHeld(dir));
    }
    SingleInstance b(dir);
    EXPECT_TRUE(b.acquire());
}

}  // namespace
