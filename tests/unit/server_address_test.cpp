// The key-server address check every key request makes before it builds a
// URL: a host name (RFC 1123 section 2.1) with an optional port, nothing
// that could move the request to another host or path.
#include <gtest/gtest.h>

#include <string>

#include "qbr-core/providers/transport/secure/defaulttrans_url.h"

namespace {

TEST(ServerAddress, Cases) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    struct Case {
        std::string text;
        int accepted;
    } cases[] = {
        {"keys.d1.localhost", 1},
        {"keys.d1.localhost:443", 1},
        {"KEYS.Example-1.com:12345", 1},
        {"localhost", 1},
        {label63 + ".example", 1},
        {label64 + ".example", 0},
        {"keys.d1.localhost:", 0},
        {"keys.d1.localhost:123456", 0},
        {"keys.d1.localhost:80x", 0},
        {"keys.d1.localhost:80/path", 0},
        {":443", 0},
        {"", 0},
        {"a..b", 0},
        {".a.b", 0},
        {"-a.b", 0},
        {"a-.b", 0},
        {"keys.d1.localhost/evil", 0},
        {"user@keys.d1.localhost", 0},
        {"keys.d1.localhost?x=1", 0},
        {"keys.d1.localhost#frag", 0},
        {"keys%2ed1.localhost", 0},
        {"keys d1.localhost", 0},
        {"keys.d1.localhost:44:3", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorxIsServerAddress(c.text.c_str()), c.accepted) << "\"" << c.text << "\"";
    EXPECT_EQ(CorxIsServerAddress(nullptr), 0);
    // A host name of 253 bytes is the longest.
    std::string longest;
    while (longest.size() + 64 <= 253)
        longest += label63 + ".";
    longest += std::string(253 - longest.size(), 'b');
    EXPECT_EQ(CorxIsServerAddress(longest.c_str()), 1);
    EXPECT_EQ(CorxIsServerAddress((longest + ":1").c_str()), 1);
    EXPECT_EQ(CorxIsServerAddress((longest + "b").c_str()), 0);
}

} // namespace
