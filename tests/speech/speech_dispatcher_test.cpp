// Speech through a real speech-dispatcher: a private one per test, whose only
// output module writes the text it receives to a file instead of playing it.
#include "speech/speech_output.h"

#include "support/fixtures.h"
#include "speech_test_support.h"

#include <gtest/gtest.h>

#include <libspeechd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using speechtest::eventually;
using speechtest::findProgram;

namespace {

constexpr const char* kGenericModule = "/usr/lib/speech-dispatcher-modules/sd_generic";

class PrivateDispatcher {
public:
    // `synthSeconds`: how long the output module takes over each message
    // before writing it, as a voice takes time to read it out.
    explicit PrivateDispatcher(int synthSeconds = 0) {
        // Under /tmp, not the build tree: a Unix socket path must stay short.
        char pattern[] = "/tmp/vox-speechd-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = pattern;
        fs::create_directories(dir_ + "/conf/modules");
        fs::create_directories(dir_ + "/run");
        fs::create_directories(dir_ + "/log");
        testsupport::writeFile(dir_ + "/conf/speechd.conf",
                               "CommunicationMethod \"unix_socket\"\n"
                               "SocketPath \"" + socket() + "\"\n"
                               "Timeout 0\n"
                               "LogLevel 3\n"
                               "LogDir \"" + dir_ + "/log\"\n"
                               "AudioOutputMethod \"alsa\"\n"
                               "AddModule \"textlog\" \"sd_generic\" \"textlog.conf\"\n"
                               "DefaultModule textlog\n");
        testsupport::writeFile(dir_ + "/conf/modules/textlog.conf",
                               "GenericExecuteSynth \"" + (synthSeconds ? "sleep " + std::to_string(synthSeconds) + "; " : std::string()) +
                                   "printf '%s\\\\n' \\'$DATA\\' >> " + spokenFile() + "\"\n"
                               "AddVoice \"en\" \"MALE1\" \"en\"\n"
                               "GenericLanguage \"en\" \"en\" \"utf-8\"\n");
        // The generic module opens an audio device it never plays to.
        testsupport::writeFile(dir_ + "/.asoundrc", "pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
    }
    ~PrivateDispatcher() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    std::string socket() const { return dir_ + "/speechd.sock"; }
    std::string spokenFile() const { return dir_ + "/spoken.txt"; }
    std::string spoken() const { return fs::exists(spokenFile()) ? testsupport::readFile(spokenFile()) : ""; }
    std::string why() const { return why_; }

    bool start() {
        const std::string program = findProgram("speech-dispatcher");
        if (program.empty() || !fs::exists(kGenericModule)) return fail("speech-dispatcher is not installed");
        if (dir_.empty()) return fail("no temporary folder");
        const char* path = std::getenv("PATH");
        const std::string out = dir_ + "/log/stdout.txt";
        if (!process_.start({program, "-s", "-t", "0", "-C", dir_ + "/conf"},
                            {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_ + "/run", "XDG_CONFIG_HOME=" + dir_ + "/conf",
                             "LANG=C.UTF-8", std::string("PATH=") + (path ? path : "/usr/bin:/bin")},
                            out))
            return fail("could not run speech-dispatcher");
        const bool up = eventually([&] {
            struct stat st {};
            return (::stat(socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) || !process_.running();
        });
        if (!up || !process_.running()) {
            stop();
            return fail("speech-dispatcher did not start: " + testsupport::readFile(out));
        }
        return true;
    }

    void stop() {
        process_.stop();
        // A fresh start must not find the old socket and take it for the new one.
        std::error_code ec;
        if (!dir_.empty()) fs::remove(socket(), ec);
    }

private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }

    std::string dir_;
    std::string why_;
    speechtest::ChildProcess process_;
};

SpeechOutput outputTo(const std::string& socket) {
    // A screen reader is taken as running: what is tested is the way to it.
    return SpeechOutput(makeSpeechDispatcherBackend(socket), ScreenReaderDetector([] { return true; }));
}

TEST(SpeechDispatcher, TextReachesTheOutputModule) {
    PrivateDispatcher dispatcher;
    if (!dispatcher.start()) GTEST_SKIP() << dispatcher.why();
    SpeechOutput output = outputTo(dispatcher.socket());

    EXPECT_TRUE(output.stop());
    EXPECT_TRUE(output.say("Track 3, Café del Mar", true));
    EXPECT_TRUE(output.say("Volume 40", false));
    EXPECT_TRUE(eventually([&] { return dispatcher.spoken().find("Volume 40") != std::string::npos; }))
        << "spoken so far: " << dispatcher.spoken();
    EXPECT_NE(dispatcher.spoken().find("Track 3, Café del Mar"), std::string::npos) << dispatcher.spoken();
}

TEST(SpeechDispatcher, FollowsTheDispatcherThroughRestartsAndAbsence) {
    PrivateDispatcher dispatcher;
    if (!dispatcher.start()) GTEST_SKIP() << dispatcher.why();
    SpeechOutput output = outputTo(dispatcher.socket());
    ASSERT_TRUE(output.say("First", true));

    // Restarted behind our back: the old connection fails, and the same call
    // connects to the new dispatcher instead of losing the text.
    dispatcher.stop();
    ASSERT_TRUE(dispatcher.start()) << dispatcher.why();
    EXPECT_TRUE(output.say("After restart", true));
    EXPECT_TRUE(eventually([&] { return dispatcher.spoken().find("After restart") != std::string::npos; }))
        << "spoken so far: " << dispatcher.spoken();

    // Gone: writing to the dead connection must not kill us, only fail.
    dispatcher.stop();
    EXPECT_FALSE(output.say("Into the void", true));
    EXPECT_FALSE(output.stop());

    ASSERT_TRUE(dispatcher.start()) << dispatcher.why();
    EXPECT_TRUE(output.say("Back again", true));
    EXPECT_TRUE(eventually([&] { return dispatcher.spoken().find("Back again") != std::string::npos; }))
        << "spoken so far: " << dispatcher.spoken();
}

TEST(SpeechDispatcher, NoDispatcherMeansFalseAndNothingElse) {
    char pattern[] = "/tmp/vox-nospeechd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string socket = std::string(pattern) + "/speechd.sock";
    // Named directly, and found the usual way through $SPEECHD_ADDRESS.
    speechtest::ScopedEnv usual("SPEECHD_ADDRESS", ("unix_socket:" + socket).c_str());
    for (const std::string& given : {socket, std::string()}) {
        SCOPED_TRACE(given.empty() ? "usual address" : "given socket");
        SpeechOutput output = outputTo(given);
        EXPECT_FALSE(output.say("Anyone?", true));
        EXPECT_FALSE(output.stop());
    }
    EXPECT_FALSE(fs::exists(socket)) << "no dispatcher may be started for us";
    fs::remove_all(pattern);
}

// A polite utterance queues behind what the screen reader is saying (Orca
// speaks at speech-dispatcher's MESSAGE priority) instead of cutting it.
TEST(SpeechDispatcher, PoliteTextWaitsForTheScreenReader) {
    PrivateDispatcher dispatcher(1);
    if (!dispatcher.start()) GTEST_SKIP() << dispatcher.why();
    SPDConnectionAddress address{};
    std::string path = dispatcher.socket();
    address.method = SPD_METHOD_UNIX_SOCKET;
    address.unix_socket_name = path.data();
    char* error = nullptr;
    SPDConnection* reader = spd_open2("orca", "main", nullptr, SPD_MODE_SINGLE, &address, 0, &error);
    std::free(error);
    ASSERT_NE(reader, nullptr);
    SpeechOutput output = outputTo(dispatcher.socket());

    ASSERT_GE(spd_say(reader, SPD_MESSAGE, "Volume slider 40"), 0);
    ASSERT_TRUE(eventually([&] { return output.say("Stream title", false); }));
    EXPECT_TRUE(eventually([&] { return dispatcher.spoken().find("Stream title") != std::string::npos; }))
        << "spoken so far: " << dispatcher.spoken();
    EXPECT_EQ(dispatcher.spoken(), "Volume slider 40\nStream title\n");

    spd_close(reader);
}

}  // namespace
