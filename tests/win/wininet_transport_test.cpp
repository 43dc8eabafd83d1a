// wininet_transport_test.cpp - the WinINet transport under wine against the
// loopback key server of the WinHTTP tests (tests/win/winhttp_pki.py; the
// test CA trusted in the prefix by trust_test_ca): the requests as they
// arrive (the server's log is the witness), answers and failures caused for
// real, the time-out and its workers, the error dialog behind its seam, and
// where credentials go.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/wininet/transport_wininet.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/providers/win32/wininet_exchange.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport_wininet.h"
#include "support/counting_memory.h"
#include "unit/https_keyserver.h"
#include "unit/identity_fixture.h"
#include "win/transport_test_support.h"

namespace wininet_transport_test {
namespace {

using namespace qbr::test::wintransport;
using qbr::test::contains;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::KeyServer;
using qbr::test::setKeyServer;
using qbr::test::timeOf;

// The error dialog's script: the answers it gives in turn (the last one
// repeats), and the errors it was shown.  "Confirm" does what the real
// dialog does when the person accepts the certificate: the request is told
// to ignore that error.
struct DialogScript {
    std::vector<std::uint32_t> answers;
    std::vector<std::uint32_t> shown;
    std::vector<void *> windows;

    static std::uint32_t call(void *window, void *request, std::uint32_t error, std::uint32_t flags, void *data) {
        auto *self = static_cast<DialogScript *>(data);
        EXPECT_EQ(flags, 7u);
        self->shown.push_back(error);
        self->windows.push_back(window);
        const std::size_t at = self->shown.size() - 1;
        const std::uint32_t answer = self->answers[at < self->answers.size() ? at : self->answers.size() - 1];
        if (answer == ERROR_SUCCESS) {
            DWORD securityFlags = 0;
            DWORD size = sizeof securityFlags;
            InternetQueryOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, &size);
            securityFlags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                             SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION;
            InternetSetOptionA(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
        }
        return answer;
    }
};

class WinInet : public TransportTest {
protected:
    int createTransport() override {
        return ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinINet, nullptr, &transport);
    }

    // A GET straight through the exchange, with the dialog's settings.
    Answer interactiveGet(const std::string &url, std::uint32_t interactive, void *window, DialogScript *script) {
        CorxHttpMethod method{kHttpMethodGet, kHttpUseParameters, ic.ctx(), nullptr};
        const CorxWinInetExchange in{ic.ctx(), nullptr,     &method, url.c_str(),
                                     url.c_str(), nullptr, interactive, kTimeoutMs,
                                     window,      script != nullptr ? DialogScript::call : nullptr,
                                     script};
        char *body = nullptr;
        Answer answer;
        answer.status = CorxWinInetDoExchange(in, &body, &answer.http);
        take(ic.ctx(), body, answer);
        return answer;
    }
};

TEST(WinInetInfo, TakesNoInfoAndOneSelector) {
    IdentityContext ic;
    ZkTransportCtx *transport = nullptr;
    int dummy = 0;
    EXPECT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinINet, &dummy, &transport),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyTransportCtx(&transport);
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinINet, nullptr, &transport), 0);
    EXPECT_EQ(transport->flags.load(), ZK_TRANSPORT_FLAG_DELEGATED);
    EXPECT_EQ(transport->timeoutMs, 10000u);
    EXPECT_EQ(static_cast<ZkHttpsProviderCtx *>(transport->providerCtx)->doHttp, winInetDoHTTP);
    EXPECT_EQ(ZkTransportImplDelegatedWinINet(&transport, nullptr, ZK_SEL_PARAM_SET + 1), ZK_ERROR_INVALID_TYPE);
    ZkDestroyTransportCtx(&transport);
}

TEST(WinInetHelpers, ErrorsToStatuses) {
    struct Case {
        std::uint32_t error;
        int status;
    } cases[] = {
        {0, 0},
        {12002, ZK_ERROR_TIMEOUT},
        {12005, ZK_ERROR_URL},
        {12006, ZK_ERROR_URL},
        {12007, ZK_ERROR_URL},
        {12023, ZK_ERROR_NETWORK_CONNECT},
        {12029, ZK_ERROR_NETWORK_CONNECT},
        {12030, ZK_ERROR_NETWORK_CONNECT},
        {12031, ZK_ERROR_NETWORK_CONNECT},
        {12037, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12038, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12045, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12055, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12056, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12057, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12157, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12169, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {12170, ZK_ERROR_DISTRICT_NOT_VERIFIED},
        {8, ZK_ERROR_MEMORY},
        {12032, ZK_ERROR_UNKNOWN_DISTRICT}, // any other error
        {12175, ZK_ERROR_UNKNOWN_DISTRICT},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qbr::winInetErrorToStatus(c.error), c.status) << c.error;
}

TEST_F(WinInet, RequestsAsBuiltToTheUrlsPort) {
    // A GET: the extra header is its only header of ours, on the URL's port.
    const std::string getMarker = KeyServer::unique("iget");
    const Answer got = get(good("/doc/" + getMarker), "X-Extra: one");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.http, 200u);
    EXPECT_EQ(got.body, "<doc path=\"/doc/" + getMarker + "\"/>");
    auto lines = server().requests(getMarker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"method\": \"GET\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"port\": \"good\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"x-extra\"")) << lines[0];
    EXPECT_FALSE(contains(lines[0], "\"content-type\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"tenant\": null")) << lines[0];

    // A POST: the form's content type, the extra header, the body.
    const std::string postMarker = KeyServer::unique("ipost");
    EXPECT_EQ(keyRequest(good("/doc/" + postMarker), "request=12345", "X-Extra: two").status, 0);
    lines = server().requests(postMarker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"method\": \"POST\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"content-type\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"x-extra\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"body_length\": 13")) << lines[0];

    // No port in the URL: 443, where nothing listens (refused: 572, the
    // WinINet error recorded).
    const std::string bare = KeyServer::unique("bare");
    EXPECT_EQ(get("https://localhost/doc/" + bare).status, ZK_ERROR_NETWORK_CONNECT);
    EXPECT_NE(lastErrorType(), 0u);
    EXPECT_TRUE(server().requests(bare).empty());
}

TEST_F(WinInet, StatusesAndBodies) {
    struct Case {
        std::string path;
        int status;
        std::uint32_t http;
        bool hasBody;
        std::size_t length;
    } cases[] = {
        {"/status/404", ZK_ERROR_URL, 404, false, 0},
        {"/status/500", 0, 500, true, 10}, // "status 500"
        {"/doc/e?body=", 0, 200, true, 0},
        {"/doc/m?size=1048576", 0, 200, true, 1048576},
    };
    for (const Case &c : cases) {
        const Answer answer = get(good(c.path));
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.http, c.http) << c.path;
        EXPECT_EQ(answer.hasBody, c.hasBody) << c.path;
        EXPECT_EQ(answer.body.size(), c.length) << c.path;
        if (c.length == 1048576) {
            EXPECT_EQ(answer.body, std::string(1048576, 'k'));
        }
    }
    EXPECT_EQ(get(good("/status/500")).body, "status 500");
}

TEST_F(WinInet, OtherSchemesAreRefusedBeforeConnecting) {
    const std::string marker = KeyServer::unique("iplain");
    for (const std::string &url : {"http://localhost:" + std::to_string(server().port("plain")) + "/doc/" + marker,
                                   "ftp://localhost/" + marker, std::string("localhost/") + marker,
                                   std::string("https:///") + marker}) {
        const Answer answer = get(url);
        EXPECT_EQ(answer.status, ZK_ERROR_URL) << url;
        EXPECT_FALSE(answer.hasBody) << url;
    }
    EXPECT_TRUE(server().requests(marker).empty());
    // Nor is a redirect to plain HTTP followed.
    const std::string target = "http://localhost:" + std::to_string(server().port("plain")) + "/doc/" + marker;
    EXPECT_EQ(get(good("/redirect/302/x?to=" + target)).status, ZK_ERROR_URL);
    EXPECT_EQ(server().requests(marker).size(), 1u); // the redirect only
}

// The certificate of each port fails its own check (Wine's WinINet: 12038,
// 12037, and 12057 for the unknown CA, whose CRL cannot be had); every one
// gives 553 with the WinINet error recorded.  (Wine's WinINet accepts a
// certificate its CRL lists: the revoked case is shown by the WinHTTP tests
// only.)
TEST_F(WinInet, CertificatesThatDoNotVerify) {
    const std::vector<std::string> urls = {server().url("localhost", "wrongname", "/doc/"),
                                           server().url("localhost", "expired", "/doc/"),
                                           server().url("localhost", "unknownca", "/doc/")};
    for (const std::string &base : urls) {
        const std::string marker = KeyServer::unique("icert");
        const Answer answer = get(base + marker);
        EXPECT_EQ(answer.status, ZK_ERROR_DISTRICT_NOT_VERIFIED) << base;
        EXPECT_FALSE(answer.hasBody) << base;
        EXPECT_EQ(qbr::winInetErrorToStatus(lastErrorType()), ZK_ERROR_DISTRICT_NOT_VERIFIED)
            << base << ": " << lastErrorType();
        EXPECT_TRUE(server().requests(marker).empty()) << base;
    }
}

// Without the flag, with it and no window, with it and a window where the
// dialog cannot be shown (headless): the error stands.
TEST_F(WinInet, CertificateErrorStandsWithoutAShownDialog) {
    const std::string url = server().url("localhost", "expired", "/doc/" + KeyServer::unique("idlg"));
    DialogScript script{{ERROR_SUCCESS}, {}, {}};
    EXPECT_EQ(interactiveGet(url, 0, GetDesktopWindow(), &script).status, ZK_ERROR_DISTRICT_NOT_VERIFIED);
    EXPECT_EQ(interactiveGet(url, 1, nullptr, &script).status, ZK_ERROR_DISTRICT_NOT_VERIFIED);
    EXPECT_TRUE(script.shown.empty()); // no window is chosen for the caller
    EXPECT_EQ(interactiveGet(url, 1, GetDesktopWindow(), nullptr).status, ZK_ERROR_DISTRICT_NOT_VERIFIED);
}

TEST_F(WinInet, DialogScripts) {
    const auto expiredUrl = [] { return server().url("localhost", "expired", "/doc/" + KeyServer::unique("iscr")); };
    void *window = GetDesktopWindow();
    // Force-retry each time: three rounds, then the error stands.
    DialogScript retry{{ERROR_INTERNET_FORCE_RETRY}, {}, {}};
    EXPECT_EQ(interactiveGet(expiredUrl(), 1, window, &retry).status, ZK_ERROR_DISTRICT_NOT_VERIFIED);
    EXPECT_EQ(retry.shown.size(), 3u);
    EXPECT_EQ(retry.windows[0], window);
    // Cancelled: once, and the error stands.
    DialogScript cancel{{ERROR_CANCELLED}, {}, {}};
    EXPECT_EQ(interactiveGet(expiredUrl(), 1, window, &cancel).status, ZK_ERROR_DISTRICT_NOT_VERIFIED);
    EXPECT_EQ(cancel.shown.size(), 1u);
    // Confirmed: the same request goes again and is answered.
    DialogScript confirm{{ERROR_SUCCESS}, {}, {}};
    const std::string marker = KeyServer::unique("iconfirmed");
    const Answer answer =
        interactiveGet(server().url("localhost", "expired", "/doc/" + marker), 1, window, &confirm);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(answer.body, "<doc path=\"/doc/" + marker + "\"/>");
    ASSERT_EQ(confirm.shown.size(), 1u);
    EXPECT_EQ(qbr::winInetErrorToStatus(confirm.shown[0]), ZK_ERROR_DISTRICT_NOT_VERIFIED) << confirm.shown[0];
}

// A server that never answers in time: 590 within the time-out and a
// second, and no worker left running.
TEST_F(WinInet, StallEndsInTimeWithNoWorkerLeft) {
    const long before = qbr::winInetLiveWorkers();
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = get(good("/stall/4000/" + KeyServer::unique("istall")), nullptr, 800);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, ZK_ERROR_TIMEOUT);
    EXPECT_FALSE(answer.hasBody);
    EXPECT_LT(took, std::chrono::milliseconds(800 + 1000));
    EXPECT_EQ(qbr::winInetLiveWorkers(), before);
}

TEST_F(WinInet, RedirectsAtMostFiveForAGetNoneForAPost) {
    const std::string five = KeyServer::unique("ifive");
    const Answer followed = get(good("/hops/5/" + five));
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(followed.body, "<doc hops=\"done\"/>");
    EXPECT_EQ(server().requests(five).size(), 6u);
    const std::string six = KeyServer::unique("isix");
    EXPECT_EQ(get(good("/hops/6/" + six)).status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(server().requests(six).size(), 6u);
    const std::string posted = KeyServer::unique("iposted");
    EXPECT_EQ(keyRequest(good("/hops/1/" + posted)).status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(server().requests(posted).size(), 1u);
}

// The delegated transport holds no user name, password or collector, and
// the exchange lets WinINet answer no 401 by itself.  (WinINet still sends
// Basic credentials that another request of the process gave it for the
// same server before, flag or not: a cache of the process, not of this
// transport.)
TEST_F(WinInet, A401IsHandedOutWithNothingSent) {
    ZkUserPassInfo pair{"alice", "s3cret"};
    EXPECT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), ZK_ERROR_INVALID_SET);
    Collector collector;
    ZkUserPassCollectorInfo info{Collector::call, &collector, nullptr, nullptr};
    EXPECT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPassCollector, &info), ZK_ERROR_INVALID_SET);

    const std::string posted = KeyServer::unique("iposted401");
    const Answer answer = keyRequest(good("/auth/alice/s3cret/" + posted));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 401u);
    EXPECT_EQ(answer.body, "denied");
    EXPECT_EQ(authorizations(posted), (std::vector<std::string>{"none"}));
    const std::string got = KeyServer::unique("iget401");
    EXPECT_EQ(get(good("/auth/alice/s3cret/" + got)).http, 401u);
    EXPECT_EQ(authorizations(got), (std::vector<std::string>{"none"}));
    EXPECT_TRUE(collector.operations.empty());
}

TEST_F(WinInet, DomainMappingSecondTargetGetsTheTenantHeader) {
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    // The first target does not resolve; the second is the server under
    // another spelling.
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "keys.unnamed.localhost"), 0);
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "LOCALHOST"), 0);
    const std::string marker = KeyServer::unique("imapped");
    const Answer answer = keyRequest(good("/doc/" + marker));
    EXPECT_EQ(answer.status, 0);
    const auto lines = server().requests(marker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(contains(lines[0], "\"tenant\": null")) << lines[0];
    const ZkDownloadTrace *trace = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &trace), 0);
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->count, 2u);
    EXPECT_EQ(trace->entries[0].status, static_cast<ZkU32>(ZK_ERROR_URL)); // the name does not resolve
    EXPECT_EQ(trace->entries[0].httpStatus, 0u);
    EXPECT_EQ(trace->entries[1].status, 0u);
    EXPECT_EQ(trace->entries[1].httpStatus, 200u);
}

} // namespace
} // namespace wininet_transport_test

namespace wininet_transport_test {
namespace {

// Every allocation of an exchange made to fail in turn (the mapping
// wrapper's blocks, the answer): ZK_ERROR_MEMORY or the answer, and nothing
// left allocated.
TEST(WinInetMemory, AllocationFailuresLeakNothing) {
    ASSERT_TRUE(server().ready()) << "the loopback key server is not running";
    auto &memory = qbr::test::countingMemory();
    bool exhausted = false;
    for (long failAt = 1; failAt < 40 && !exhausted; ++failAt) {
        memory.reset();
        Answer answer;
        long calls = 0;
        {
            IdentityContext ic(qbr::test::countingMemoryImpl);
            ZkTransportCtx *transport = nullptr;
            ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinINet, nullptr, &transport), 0);
            // A mapping whose target does not resolve: the wrapper's blocks
            // and two exchanges.
            ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "keys.unnamed.localhost"), 0);
            CorxHttpMethod method{kHttpMethodGet, kHttpUseParameters, ic.ctx(), nullptr};
            const std::string url = server().url("localhost", "good", "/doc/x?size=100");
            auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
            char *body = nullptr;
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            answer.status =
                record->doHttp(&method, &body, &answer.http, url.c_str(), nullptr, nullptr, kTimeoutMs, nullptr);
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            take(ic.ctx(), body, answer);
            ZkDestroyTransportCtx(&transport);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        if (answer.status != 0) {
            EXPECT_EQ(answer.status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            EXPECT_FALSE(answer.hasBody) << "allocation " << failAt;
        } else {
            EXPECT_EQ(answer.body, std::string(100, 'k')) << "allocation " << failAt;
            exhausted = calls < failAt;
        }
    }
    EXPECT_TRUE(exhausted);
}

} // namespace
} // namespace wininet_transport_test
