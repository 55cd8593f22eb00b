// Response heads as a server may send them, read without any network.
#include "audiolib/http_client.h"

#include <gtest/gtest.h>

namespace {

using al::Error;
using al::net::HttpStream;

std::unique_ptr<HttpStream> response(const std::string& head, const std::string& body, Error& err) {
    return HttpStream::fromBytes(head + "\r\n\r\n" + body, HttpStream::Options{}, nullptr, err);
}

// A range answer tells where the body starts in the file.  Numbers a file
// cannot have (2^63 and more overflowed the position) or out of order are
// a broken server's, and the answer is refused.
TEST(HttpResponse, ContentRangeIsReadWithItsBoundsChecked) {
    struct Case {
        std::string range;
        bool ok;
        int64_t position, size;
    } cases[] = {
        {"bytes 100-199/1000", true, 100, 1000},
        {"bytes 100-199/*", true, 100, -1},
        {"bytes 0-9", true, 0, -1},
        {"bytes  7 - 9 / 10", true, 7, 10},
        {"bytes 9223372036854775808-9223372036854775809/9223372036854775810", false, 0, 0},
        {"bytes 9223372036854775807-9223372036854775807/*", false, 0, 0},
        {"bytes 99999999999999999999999-1/2", false, 0, 0},
        {"bytes 200-100/1000", false, 0, 0},
        {"bytes 100-1000/1000", false, 0, 0},
        {"bytes -5/100", false, 0, 0},
        {"bytes 1-2/x", false, 0, 0},
        {"bytes 0x10-0x20/0x30", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        Error err = Error::Ok;
        auto s = response("HTTP/1.1 206 Partial Content\r\nContent-Range: " + c.range, "0123456789", err);
        ASSERT_EQ(s != nullptr, c.ok) << c.range;
        if (!s) {
            EXPECT_EQ(err, Error::FileOpen) << c.range;
            continue;
        }
        EXPECT_EQ(s->position(), c.position) << c.range;
        EXPECT_EQ(s->size(), c.size) << c.range;
        uint8_t buf[64];
        EXPECT_EQ(s->read(buf, sizeof buf), 10) << c.range;
        EXPECT_EQ(s->position(), c.position + 10) << c.range;
    }
}

TEST(HttpResponse, ContentLengthOnlyAsDecimalDigits) {
    for (const char* length : {"-1", "1e3", "0x10", "99999999999999999999"}) {
        Error err = Error::Ok;
        auto s = response(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length, "abc", err);
        ASSERT_NE(s, nullptr) << length;
        EXPECT_EQ(s->size(), -1) << length;  // unknown: read to the end
        uint8_t buf[16];
        EXPECT_EQ(s->read(buf, sizeof buf), 3) << length;
    }
    Error err = Error::Ok;
    auto s = response("HTTP/1.1 200 OK\r\nContent-Length: 2", "abc", err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), 2);
}

}  // namespace
