// Addresses as they are sent, accepted from remote documents and shown;
// file names as they are shown.
#include "platform/path_name.h"
#include "platform/url_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlText, WhichAddressesARemoteDocumentMayName) {
    struct Case {
        std::string url;
        bool web;
    } cases[] = {
        {"http://host/ep.mp3", true},
        {"HTTPS://Host:8443/a?b=c#d", true},
        {"https://h/caf\xC3\xA9.mp3", true},  // sent percent-encoded
        {"/etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:audio/mpeg;base64,AAAA", false},
        {"ftp://host/ep.mp3", false},
        {"rtmp://host/live", false},
        {"http:/etc/passwd", false},
        {"http:///etc/passwd", false},
        {"http://", false},
        {"http://host/a b", false},
        {"http://host/a\r\nX: y", false},
        {"http://host/\x7F", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWebUrl(c.url), c.web) << c.url;
}

TEST(UrlText, SendableFormRefusesWhatWouldSplitTheRequestLine) {
    EXPECT_EQ(sendableUrl("http://h/a?b=%20c"), "http://h/a?b=%20c");
    EXPECT_EQ(sendableUrl("http://h/caf\xC3\xA9"), "http://h/caf%C3%A9");
    for (std::string bad : {"http://h/a b", "http://h/a\r\n", "http://h/\t", "http://h/\x7F", "http://h/\x01"})
        EXPECT_EQ(sendableUrl(bad), "") << bad;
    EXPECT_EQ(sendableUrl(std::string("http://h/\0", 10)), "");
}

TEST(UrlText, CredentialsAreNeverShown) {
    struct Case {
        std::string url, shown;
    } cases[] = {
        {"http://user:secret@radio.example/live", "http://radio.example/live"},
        {"https://user@host:8000/a?x=@y", "https://host:8000/a?x=@y"},  // an @ in the query is no login
        {"http://a:b@c@host/", "http://host/"},
        {"icy://u:p@host", "icy://host"},
        {"http://host/path@x", "http://host/path@x"},
        {"/music/a@b.mp3", "/music/a@b.mp3"},
        {"/music/x://u:p@h/a.mp3", "/music/x://u:p@h/a.mp3"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(urlWithoutCredentials(c.url), c.shown) << c.url;
}

TEST(PathName, DisplayNamesAreAlwaysText) {
    EXPECT_EQ(fileNameOf("/m/caf\xE9.mp3"), "caf\xE9.mp3");  // the bytes, to open
    EXPECT_EQ(displayFileName("/m/caf\xE9.mp3"), "caf\xEF\xBF\xBD.mp3");
    EXPECT_EQ(displayFileName("/m/caf\xC3\xA9.mp3"), "caf\xC3\xA9.mp3");
    EXPECT_EQ(displayFileName("C:\\Music\\a.mp3"), "a.mp3");
    EXPECT_EQ(displayFileName("http://u:pw@host"), "host");
    EXPECT_EQ(displayFileName("http://u:pw@host/live"), "live");
}

}  // namespace
