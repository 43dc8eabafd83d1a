// Tests of authentication tokens: tokens of e-mail identities at a fixed
// clock equal the lower-cased text and the Base64 of `openssl mac` HMAC-SHA1
// over it (cases in tests/data/keyrequest/token_cases.txt), pass the key
// server's checker (tests/keyserver/token_check.py), and keep the token's
// shape: 14-digit UTC time, 28 Base64 characters ending in one "=", the
// output-buffer rule.  Then the statuses of the two calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "quiblumo/zk_token.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using qbr::test::DataLine;
using qbr::test::DistrictHandle;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

std::string lowerAscii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Base64 of `openssl mac` HMAC-SHA1 of text under the key.
std::string opensslHmacBase64(const std::string &text, const std::string &keyHex) {
    qbr::test::TempFile in;
    EXPECT_TRUE(qbr::test::writeFile(in.path(), std::vector<unsigned char>(text.begin(), text.end())));
    std::string out = qbr::test::runCommand("openssl mac -digest SHA1 -macopt hexkey:" + keyHex + " -in " +
                                            in.path() + " -binary HMAC | openssl base64 -A");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The token of an identity through ZkConstructAuthToken: the size question,
// then a buffer of that size.
int makeToken(ZkIdentityObject *id, ZkAuthTokenInfo &info, std::string &token) {
    ZkU32 size = 0;
    int status = ZkConstructAuthToken(id, ZkAuthTokenImplCorvane, &info, nullptr, 0, &size);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    std::vector<unsigned char> buffer(size, 0xA5);
    ZkU32 length = 0;
    status = ZkConstructAuthToken(id, ZkAuthTokenImplCorvane, &info, buffer.data(), size, &length);
    if (status != 0)
        return status;
    EXPECT_EQ(length, size);
    EXPECT_EQ(buffer[size - 1], 0) << "terminated";
    token.assign(reinterpret_cast<const char *>(buffer.data()));
    EXPECT_EQ(token.size() + 1, size) << "the size counts the NUL and nothing else";
    return 0;
}

// The district parameters an encoding normally asks for come from a key
// server: the tests encode their identities without them (flag 0x4000), as
// a caller holding parameters already would find them encoded.
constexpr ZkU32 kEncodeWithoutParams = 0x40FF;

class AuthToken : public ::testing::Test {
protected:
    IdentityContext ic;

    // An e-mail identity, encoded.
    void emailIdentity(IdentityHandle &id, const std::string &address, const std::string &time,
                       const char *district) {
        ASSERT_EQ(ic.email(id, address.c_str(), timeOf(time), district), 0);
        std::vector<unsigned char> der;
        ASSERT_EQ(qbr::test::encodeIdentity(id.id, kEncodeWithoutParams, der), 0);
    }

    void setClock(const std::string &text) {
        const ZkTime t = timeOf(text);
        ASSERT_EQ(CorxSetLibCtxClock(ic.ctx(), &t), 0);
    }
};

TEST_F(AuthToken, EqualsTextAndOpensslMacAtAFixedClock) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const std::string checker = std::string(QBR_TEST_DATA_DIR) + "/../keyserver";
    std::string checks;
    int count = 0;
    for (const DataLine &line : qbr::test::readDataFile("keyrequest/token_cases.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        const std::string &address = line.fields[0];
        const std::string &district = line.fields[1];
        const std::string &clock = line.fields[2];
        const std::vector<unsigned char> secret = qbr::test::fromHex(line.fields[3]);
        setClock(clock);
        IdentityHandle id;
        emailIdentity(id, address, clock, district.c_str());

        ZkAuthTokenInfo info{};
        info.secret = secret.data();
        info.secretLength = static_cast<ZkU32>(secret.size());
        std::string token;
        ASSERT_EQ(makeToken(id.id, info, token), 0);

        const std::string text = lowerAscii(address + ":" + district + ":" + clock);
        const std::string mac = opensslHmacBase64(text, line.fields[3]);
        EXPECT_EQ(token, text + ":" + mac);
        EXPECT_EQ(token.substr(0, text.size()), lowerAscii(token.substr(0, text.size()))) << "written in lower case";
        ASSERT_EQ(mac.size(), 28u);
        EXPECT_EQ(mac[27], '=');
        EXPECT_NE(mac[26], '=') << "exactly one pad";
        EXPECT_EQ(token.substr(text.size() - 14, 14), clock) << "the 14-digit UTC time of the clock";

        checks += token + " " + line.fields[3] + " " + clock + " " + address + " " + district + "\n";
        ++count;
    }
    // The key server's checker accepts each token under its secret, for its
    // name and district at its time, and refuses another secret (one Python
    // run for all cases).
    qbr::test::TempFile list;
    ASSERT_TRUE(qbr::test::writeFile(list.path(), std::vector<unsigned char>(checks.begin(), checks.end())));
    const std::string py =
        "python3 -c 'import sys; sys.path.insert(0, \"" + checker +
        "\"); import token_check as t\n"
        "for l in open(sys.argv[1]):\n"
        "    tok, key, clock, cn, dist = l.split()\n"
        "    k = bytes.fromhex(key)\n"
        "    print(t.verify_token(tok, k, now=t.token_seconds(clock), max_skew=0, common_name=cn, district=dist),"
        " t.verify_token(tok, k + b\"x\"), t.verify_token(tok.upper(), k))' " + list.path();
    std::string expected;
    for (int i = 0; i < count; ++i)
        expected += "True False False\n";
    EXPECT_EQ(qbr::test::runCommand(py), expected);
}

TEST_F(AuthToken, BufferOneByteShortGivesTheSameSizeAndWritesNothing) {
    setClock("20261215101500");
    IdentityHandle id;
    emailIdentity(id, "Alice@Example.com", "20261215101500", "example.com#1");
    const unsigned char secret[] = {'k', 'e', 'y'};
    ZkAuthTokenInfo info{};
    info.secret = secret;
    info.secretLength = sizeof secret;
    ZkU32 size = 0;
    ASSERT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &info, nullptr, 0, &size),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // "alice@example.com" ":" "example.com#1" ":" 14 digits ":" 28 NUL
    EXPECT_EQ(size, 17u + 1 + 13 + 1 + 14 + 1 + 28 + 1);
    std::vector<unsigned char> buffer(size, 0xA5);
    ZkU32 again = 0;
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &info, buffer.data(), size - 1, &again),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(again, size);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), static_cast<long>(size)) << "nothing written";
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &info, buffer.data(), size, &again), 0);
    EXPECT_EQ(again, size);
}

TEST_F(AuthToken, FollowsTheClockAndKeepsItsSize) {
    setClock("20261215101500");
    IdentityHandle id;
    emailIdentity(id, "alice@example.com", "20261215101500", "example.com#1");
    const unsigned char secret[] = {1, 2, 3};
    ZkAuthTokenInfo info{};
    info.secret = secret;
    info.secretLength = sizeof secret;
    std::string first, second, third;
    ASSERT_EQ(makeToken(id.id, info, first), 0);
    ASSERT_EQ(makeToken(id.id, info, second), 0);
    EXPECT_EQ(first, second) << "the same second gives the same token";
    ASSERT_EQ(CorxMoveLibCtxClock(ic.ctx(), 1), 0);
    ASSERT_EQ(makeToken(id.id, info, third), 0);
    EXPECT_NE(first, third);
    EXPECT_EQ(first.size(), third.size());
    EXPECT_EQ(third.substr(32, 14), "20261215101501");
}

TEST_F(AuthToken, AnIdentityWithoutEncodingIsEncodedFirst) {
    // Encoding asks for the district's parameters, which only a key server
    // gives: the token call answers the encoder's status and writes
    // nothing.
    setClock("20261215101500");
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "alice@example.com", timeOf("20261215101500"), "example.com#1"), 0);
    ZkU32 expectedLength = 0;
    const int encoderStatus =
        ZkEncodeIdentity(id.id, 0x80FF, nullptr, nullptr, nullptr, nullptr, 0, &expectedLength);
    ASSERT_NE(encoderStatus, ZK_ERROR_BUFFER_TOO_SMALL);
    const unsigned char secret[] = {9};
    ZkAuthTokenInfo info{};
    info.secret = secret;
    info.secretLength = 1;
    unsigned char buffer[128];
    std::memset(buffer, 0xA5, sizeof buffer);
    ZkU32 length = 77;
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &info, buffer, sizeof buffer, &length),
              encoderStatus);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xA5);
    // Once encoded, the same identity gets its token.
    std::vector<unsigned char> der;
    ASSERT_EQ(qbr::test::encodeIdentity(id.id, kEncodeWithoutParams, der), 0);
    std::string token;
    EXPECT_EQ(makeToken(id.id, info, token), 0);
}

TEST_F(AuthToken, Statuses) {
    setClock("20261215101500");
    IdentityHandle id;
    emailIdentity(id, "alice@example.com", "20261215101500", "example.com#1");
    const unsigned char secret[] = {'s'};
    ZkAuthTokenInfo info{};
    info.secret = secret;
    info.secretLength = 1;
    unsigned char buffer[128];
    ZkU32 length = 77;

    EXPECT_EQ(ZkConstructAuthToken(nullptr, ZkAuthTokenImplCorvane, &info, buffer, sizeof buffer, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &info, buffer, sizeof buffer, nullptr),
              ZK_ERROR_NULL_ARG);
    DistrictHandle d;
    ASSERT_EQ(ic.district(d, "example.com#1"), 0);
    EXPECT_EQ(ZkConstructAuthToken(reinterpret_cast<ZkIdentityObject *>(d.district), ZkAuthTokenImplCorvane, &info,
                                   buffer, sizeof buffer, &length),
              ZK_ERROR_INVALID_ID_OBJ);

    // No implementation: no token wanted, nothing written.
    std::memset(buffer, 0xA5, sizeof buffer);
    length = 77;
    EXPECT_EQ(ZkConstructAuthToken(id.id, nullptr, &info, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(buffer[0], 0xA5);

    EXPECT_EQ(ZkAuthTokenImplCorvane(id.id, &info, buffer, sizeof buffer, &length, 817), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, nullptr, buffer, sizeof buffer, &length),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkAuthTokenInfo empty = info;
    empty.secretLength = 0;
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &empty, buffer, sizeof buffer, &length),
              ZK_ERROR_INVALID_ASSOCIATED_INFO) << "a MAC under no key proves nothing";
    empty = info;
    empty.secret = nullptr;
    EXPECT_EQ(ZkConstructAuthToken(id.id, ZkAuthTokenImplCorvane, &empty, buffer, sizeof buffer, &length),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(buffer[0], 0xA5) << "nothing written by a refusal";

    // An identity without a district cannot be encoded or named.
    IdentityHandle lone;
    ASSERT_EQ(ic.email(lone, "lone@example.com", timeOf("20261215101500"), nullptr), 0);
    length = 77;
    EXPECT_NE(ZkConstructAuthToken(lone.id, ZkAuthTokenImplCorvane, &info, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xA5);
}

} // namespace
