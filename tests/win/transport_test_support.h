// transport_test_support.h - what the tests of the Windows transports
// (WinHTTP, WinINet) share: the loopback key server and its log, the answer
// of one exchange, a recording user/password collector, and a fixture with
// a transport of the derived test's kind and an identity of the district
// d1.localhost whose key server is the server's "good" port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "unit/district_keyserver.h"
#include "unit/https_keyserver.h"
#include "unit/identity_fixture.h"

namespace qbr::test::wintransport {

constexpr std::uint32_t kTimeoutMs = 5000;

inline KeyServer &server() { return KeyServer::get(); }

struct Answer {
    int status = -1;
    std::uint32_t http = 0;
    bool hasBody = false;
    std::string body;
};

// Moves a body the transport allocated into the answer and frees it.
inline void take(ZkLibCtx *ctx, char *body, Answer &answer) {
    if (body == nullptr)
        return;
    answer.hasBody = true;
    answer.body = body;
    void *block = body;
    ZkFree(ctx, &block);
}

// "none", or the Basic user of a request line of the log.
inline std::string authorizationOf(const std::string &line) {
    if (contains(line, "\"authorization\": null"))
        return "none";
    const std::string key = "\"user\": \"";
    auto at = line.find(key);
    if (at == std::string::npos)
        return "other";
    return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

// The authorization of each request of the log with the marker, in order.
inline std::vector<std::string> authorizations(const std::string &marker) {
    std::vector<std::string> found;
    for (const std::string &line : server().requests(marker))
        found.push_back(authorizationOf(line));
    return found;
}

// Records what a collector was asked; answers "alice" and the password, or
// firstStatus when that is not 0.
struct Collector {
    std::vector<ZkU32> operations;
    std::string user = "alice";
    std::string password;
    int firstStatus = 0;

    static int call(ZkLibCtx *, void *data, ZkIdentityObject *, ZkU32 operation, char **user, ZkU32 *userLength,
                    char **password, ZkU32 *passwordLength) {
        auto *self = static_cast<Collector *>(data);
        self->operations.push_back(operation);
        if (operation == ZK_COLLECT_RELEASE) {
            *user = nullptr;
            *password = nullptr;
            return 0;
        }
        if (self->firstStatus != 0)
            return self->firstStatus;
        *user = self->user.data();
        *userLength = static_cast<ZkU32>(self->user.size());
        *password = self->password.data();
        *passwordLength = static_cast<ZkU32>(self->password.size());
        return 0;
    }
};

// A transport made by createTransport and the identity ivy@d1.localhost,
// whose district's key server is the loopback server's "good" port.
class TransportTest : public ::testing::Test {
protected:
    // Makes `transport` in the library context of `ic`; answers the status.
    virtual int createTransport() = 0;

    void SetUp() override {
        ASSERT_TRUE(server().ready()) << "the loopback key server is not running";
        ASSERT_EQ(createTransport(), 0);
        ASSERT_EQ(ic.email(id, "ivy@d1.localhost", timeOf("20260101093000Z"), "d1.localhost#3"), 0);
        setKeyServer(id.id, "localhost:" + std::to_string(server().port("good")));
    }
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    std::string good(const std::string &path) const { return server().url("localhost", "good", path); }

    // Through the transport's engine.
    Answer run(CorxHttpMethod &method, const std::string &url, const char *header = nullptr,
               std::uint32_t timeoutMs = kTimeoutMs) {
        auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
        char *body = nullptr;
        Answer answer;
        answer.status = record->doHttp(&method, &body, &answer.http, url.c_str(), nullptr, nullptr, timeoutMs, header);
        take(ic.ctx(), body, answer);
        return answer;
    }
    // A GET with the library context (a parameter download), no transport.
    Answer get(const std::string &url, const char *header = nullptr, std::uint32_t timeoutMs = kTimeoutMs) {
        CorxHttpMethod method{kHttpMethodGet, kHttpUseParameters, ic.ctx(), nullptr};
        return run(method, url, header, timeoutMs);
    }
    // A key request of the identity: a POST when body is given, else a GET.
    Answer keyRequest(const std::string &url, const char *body = "request=1", const char *header = nullptr) {
        request = CorxHttpRequest{id.id, body};
        CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
        return run(method, url, header);
    }
    ZkU32 lastErrorType() {
        const auto entries = ic.tc().lastEntries();
        return entries.empty() ? 0 : entries[0].errorType;
    }

    IdentityContext ic;
    IdentityHandle id;
    ZkTransportCtx *transport = nullptr;
    CorxHttpRequest request{};
};

} // namespace qbr::test::wintransport
