// The instance lock and the hand-over socket, between real processes.
#include "platform/single_instance.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

// Runs `fn` in a child process and returns its exit code.
template <class Fn>
int inChild(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondProcessHandsOverItsFilesInOrder) {
    std::string dir = testsupport::tempDir("instance");
    SingleInstance first(dir);
    ASSERT_TRUE(first.acquire());
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    ASSERT_TRUE(first.listen([&](const std::string& p) {
        std::lock_guard l(m);
        got.push_back(p);
        cv.notify_all();
    }));

    const std::vector<std::string> files = {"/music/a.mp3", "/music/ü b.flac", std::string(5000, 'x')};
    int code = inChild([&] {
        SingleInstance second(dir);
        if (second.acquire()) return 10;  // must not get the lock
        return second.forward(files) ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() == files.size(); }));
    EXPECT_EQ(got, files);
}

TEST(SingleInstance, NobodyListeningMeansRunAlone) {
    std::string dir = testsupport::tempDir("instance-alone");
    SingleInstance holder(dir);
    ASSERT_TRUE(holder.acquire());  // holds the lock but is not listening yet
    int code = inChild([&] {
        SingleInstance second(dir);
        return second.acquire() ? 10 : (second.forward({"/a.mp3"}) ? 11 : 0);
    });
    EXPECT_EQ(code, 0);
}

TEST(SingleInstance, TheLockIsFreedWithItsHolder) {
    std::string dir = testsupport::tempDir("instance-release");
    EXPECT_EQ(inChild([&] {
                  SingleInstance a(dir);
                  return a.acquire() ? 0 : 1;
              }),
              0);
    SingleInstance b(dir);
    EXPECT_TRUE(b.acquire());
}

}  // namespace
