// winhttp_transport_test.cpp - the WinHTTP transport under wine against the
// loopback key server (tests/keyserver, started with certificates that name
// a CRL distribution point by tests/win/winhttp_pki.py; the test CA trusted
// in the prefix by trust_test_ca): its info checks, the requests as they
// arrive (the server's log is the witness), answers and failures caused for
// real, the time-out, and where credentials go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/winhttp/transport_winhttp.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/providers/win32/winhttp_exchange.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport_winhttp.h"
#include "support/counting_memory.h"
#include "unit/https_keyserver.h"
#include "unit/identity_fixture.h"
#include "win/transport_test_support.h"

namespace winhttp_transport_test {
namespace {

using namespace qbr::test::wintransport;
using qbr::test::contains;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::KeyServer;
using qbr::test::setKeyServer;
using qbr::test::timeOf;

// Fixture for the tests that send requests. It supplies only the transport. ic, id, transport and
// the request helpers come from TransportTest, so a test changes behaviour by altering the
// transport or the identity's district before it calls get, keyRequest or run.
class WinHttp : public TransportTest {
protected:
    int createTransport() override {
        // The 5 is option bits 1 and 4 together, one of the combinations
        // WinHttpInfo.OptionBitsTimeOutAndSelector finds accepted. A refused combination such as 6
        // would make creation fail here, and with it the tests built on this fixture. The last
        // field is the time-out in milliseconds.
        ZkHttpsWinHttpInfo info{nullptr, 5, nullptr, kTimeoutMs};
        return ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsWinHttp, &info, &transport);
    }

    // The ASSERT returns from this helper, not from the test that called it. After a failure the
    // test body goes on without a stored pair and is still reported as failed.
    void storePair(const char *user, const char *password) {
        ZkUserPassInfo pair{user, password};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    }
    // Registers the address of collector, not a value, as the context for Collector::call. The
    // object therefore has to outlive each request that may ask for credentials, which is why the
    // tests keep it as a local declared ahead of their requests.
    void install(Collector &collector) {
        ZkUserPassCollectorInfo info{Collector::call, &collector, nullptr, nullptr};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPassCollector, &info), 0);
    }
};

// Works on the transport object alone, with no request and no server. A transport is made for each
// bit value, then for an info with a header and time-out, for a null info, and for the delegated
// kind. Each creation is followed by a destroy before the pointer is used again.
TEST(WinHttpInfo, OptionBitsTimeOutAndSelector) {
    IdentityContext ic;
    // Allowed: the low four bits without 1+2, 2+4, 1+8 or 4+8.
    const std::vector<ZkU32> allowed = {0, 1, 2, 4, 5, 8, 10};
    // Going up to 0x20 covers the sixteen values of the low four bits, the same sixteen with bit
    // 16 added, and 32 by itself. For example 5 (1+4) and 10 (2+8) are accepted, 6 (2+4) is
    // refused as a forbidden pair, and 16 is refused because it lies above the low four bits.
    for (ZkU32 bits = 0; bits <= 0x20; ++bits) {
        ZkHttpsWinHttpInfo info{nullptr, bits, nullptr, 0};
        ZkTransportCtx *transport = nullptr;
        const bool ok = std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
        EXPECT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsWinHttp, &info, &transport),
                  ok ? 0 : ZK_ERROR_INVALID_ASSOCIATED_INFO)
            << "bits " << bits;
        // A refused value may leave no object to look into. Where there is one, the time-out of 0
        // given above has become the default of 10000 ms, and the option bits have arrived
        // unchanged in serverMode.
        if (transport != nullptr) {
            EXPECT_EQ(transport->timeoutMs, 10000u);
            EXPECT_EQ(transport->flags.load(), ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS);
            EXPECT_EQ(static_cast<ZkHttpsProviderCtx *>(transport->providerCtx)->serverMode, bits);
        }
        ZkDestroyTransportCtx(&transport);
    }
    ZkHttpsWinHttpInfo timed{"X-Extra: 1", 5, nullptr, 2500};
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsWinHttp, &timed, &transport), 0);
    EXPECT_EQ(transport->timeoutMs, 2500u);
    EXPECT_STREQ(static_cast<ZkHttpsProviderCtx *>(transport->providerCtx)->extraHeader, "X-Extra: 1");
    // Calls the implementation function directly, the same one ZkCreateTransportCtx is handed,
    // with a selector just past ZK_SEL_PARAM_SET. An unknown selector has to come back as an
    // invalid type and leave the transport fit for the destroy that follows.
    EXPECT_EQ(ZkTransportImplHttpsWinHttp(&transport, &timed, ZK_SEL_PARAM_SET + 1), ZK_ERROR_INVALID_TYPE);
    ZkDestroyTransportCtx(&transport);
    // The info is mandatory for this kind of transport: null is refused with the same code as bad
    // option bits. The delegated transport below has the opposite rule.
    EXPECT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsWinHttp, nullptr, &transport),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyTransportCtx(&transport);

    // The delegated transport takes no info.
    int dummy = 0;
    EXPECT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinHttp, &dummy, &transport),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyTransportCtx(&transport);
    ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplDelegatedWinHttp, nullptr, &transport), 0);
    EXPECT_EQ(transport->flags.load(), ZK_TRANSPORT_FLAG_DELEGATED);
    EXPECT_EQ(transport->timeoutMs, 10000u);
    ZkDestroyTransportCtx(&transport);
}

// Checks plain functions, so it needs neither fixture nor server. In the table "z" replaces the
// last path segment of /x/y and drops the query, giving /x/z, while "//b.example/z" keeps just the
// scheme of the base. The colon in "a/b:c" comes after a slash and so does not mark a scheme. A
// base without an authority gives an empty string.
TEST(WinHttpHelpers, RedirectTargets) {
    struct Case {
        const char *base;
        const char *location;
        const char *target;
    } cases[] = {
        {"https://a.example:8443/x/y?q=1", "https://b.example/z", "https://b.example/z"},
        {"https://a.example:8443/x/y?q=1", "http://b.example/z", "http://b.example/z"},
        {"https://a.example:8443/x/y?q=1", "//b.example/z", "https://b.example/z"},
        {"https://a.example:8443/x/y?q=1", "/z?r=2", "https://a.example:8443/z?r=2"},
        {"https://a.example:8443/x/y?q=1", "z", "https://a.example:8443/x/z"},
        {"https://a.example:8443", "z", "https://a.example:8443/z"},
        {"https://a.example:8443/x/y", "a/b:c", "https://a.example:8443/x/a/b:c"},
        {"no-authority", "/z", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qbr::winHttpRedirectTarget(c.base, c.location), c.target) << c.base << " + " << c.location;
    // The result is held between 1 and 0x7FFFFFFF. WinHTTP takes its time-outs as signed ints and
    // reads 0 or -1 as no limit at all, so 0 becomes 1, and 0xFFFFFFFF, which would turn into -1,
    // becomes the largest int.
    EXPECT_EQ(qbr::winHttpTimeout(0), 1);
    EXPECT_EQ(qbr::winHttpTimeout(800), 800);
    EXPECT_EQ(qbr::winHttpTimeout(0xFFFFFFFFu), 0x7FFFFFFF);
    // Every certificate error of WinHTTP, a time-out, and the default.
    for (std::uint32_t error : {12037u, 12038u, 12045u, 12057u, 12157u, 12169u, 12170u, 12175u, 12179u})
        EXPECT_EQ(qbr::winHttpErrorToStatus(error, ZK_ERROR_NETWORK_CONNECT), ZK_ERROR_CANNOT_VERIFY_CERT) << error;
    // A time-out code wins over the fallback passed as second argument. The two codes after it
    // belong to neither group, so each returns its own fallback: 12029 the connect error, 12030
    // the download failure.
    EXPECT_EQ(qbr::winHttpErrorToStatus(12002, ZK_ERROR_NETWORK_CONNECT), ZK_ERROR_TIMEOUT);
    EXPECT_EQ(qbr::winHttpErrorToStatus(12029, ZK_ERROR_NETWORK_CONNECT), ZK_ERROR_NETWORK_CONNECT);
    EXPECT_EQ(qbr::winHttpErrorToStatus(12030, ZK_ERROR_DOWNLOAD_FAILURE), ZK_ERROR_DOWNLOAD_FAILURE);
}

// Each request carries a marker of its own in the path, and server().requests(marker) picks the
// matching log lines. That keeps the three requests apart in one log and lets a count of one show
// that nothing was sent twice.
TEST_F(WinHttp, RequestsAsBuilt) {
    // A GET: the extra header is its only header beside WinHTTP's own.
    const std::string getMarker = KeyServer::unique("get");
    const Answer got = get(good("/doc/" + getMarker), "X-Extra: one");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.http, 200u);
    EXPECT_EQ(got.body, "<doc path=\"/doc/" + getMarker + "\"/>");
    auto lines = server().requests(getMarker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"method\": \"GET\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"x-extra\"")) << lines[0];
    EXPECT_FALSE(contains(lines[0], "\"content-type\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"user-agent\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"host\": \"localhost:")) << lines[0];

    // A POST: the form's content type, the extra header after it, the body.
    const std::string postMarker = KeyServer::unique("post");
    // The second argument is the form body. "request=12345" has 8 + 5 = 13 characters, which is
    // the body_length looked for in the log below.
    const Answer posted = keyRequest(good("/doc/" + postMarker), "request=12345", "X-Extra: two");
    EXPECT_EQ(posted.status, 0);
    lines = server().requests(postMarker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"method\": \"POST\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"content-type\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"x-extra\"")) << lines[0];
    EXPECT_TRUE(contains(lines[0], "\"body_length\": 13")) << lines[0];

    // An extra header that would pass 512 bytes with the content type is
    // left off a POST.
    const std::string longHeader = "X-Long: " + std::string(480, 'h');
    // The header is 8 + 480 = 488 characters, below 512 by itself, so it is the content type added
    // to a POST that takes the total past the limit. The request must still succeed without the
    // header; dropping it is not an error.
    const std::string longMarker = KeyServer::unique("long");
    EXPECT_EQ(keyRequest(good("/doc/" + longMarker), "a=1", longHeader.c_str()).status, 0);
    lines = server().requests(longMarker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(contains(lines[0], "\"x-long\"")) << lines[0];
}

// Separates three things a caller can see: the status, the HTTP code and whether there is a body.
// A 404 turns into ZK_ERROR_URL without a body, but a 500 keeps status 0 and its text, so callers
// have to look at the HTTP code too. The row with an empty body tells an empty text from no text.
TEST_F(WinHttp, StatusesAndBodies) {
    struct Case {
        std::string path;
        int status;
        std::uint32_t http;
        bool hasBody;
        std::size_t length;
    } cases[] = {
        {"/status/404", ZK_ERROR_URL, 404, false, 0},
        {"/status/500", 0, 500, true, 10},             // "status 500"
        {"/doc/e?body=", 0, 200, true, 0},            // empty, still a text
        {"/doc/m?size=1048576", 0, 200, true, 1048576}, // 1 MiB
    };
    for (const Case &c : cases) {
        const Answer answer = get(good(c.path));
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.http, c.http) << c.path;
        EXPECT_EQ(answer.hasBody, c.hasBody) << c.path;
        EXPECT_EQ(answer.body.size(), c.length) << c.path;
    }
    // The loop compared lengths only. These two requests are made again to compare the contents,
    // which would show a large body put together from misplaced or repeated pieces of the right
    // total size.
    const Answer big = get(good("/doc/m?size=1048576"));
    EXPECT_EQ(big.body, std::string(1048576, 'k'));
    EXPECT_EQ(get(good("/status/500")).body, "status 500");
}

TEST_F(WinHttp, OtherSchemesAreRefusedBeforeConnecting) {
    const std::string marker = KeyServer::unique("plain");
    // All five addresses share one marker, so one look at the log covers them. They are plain HTTP
    // to a port the server really has, another scheme, no scheme at all, a byte 0xff that cannot
    // occur in UTF-8, and an empty host.
    for (const std::string &url : {"http://localhost:" + std::to_string(server().port("plain")) + "/doc/" + marker,
                                   "ftp://localhost/" + marker, std::string("localhost/") + marker,
                                   "https://localhost/\xff" + marker, std::string("https:///") + marker}) {
        const Answer answer = get(url);
        EXPECT_EQ(answer.status, ZK_ERROR_URL) << url;
        EXPECT_FALSE(answer.hasBody) << url;
    }
    // Has to come before the redirect test below, which uses the same marker and does leave a line
    // in the log.
    EXPECT_TRUE(server().requests(marker).empty());
    // A redirect to plain HTTP is not followed either.
    const std::string target = "http://localhost:" + std::to_string(server().port("plain")) + "/doc/" + marker;
    // The first address is good HTTPS, so the refusal can only concern the target. Had it been
    // followed, the log would hold a second line for the marker.
    EXPECT_EQ(get(good("/redirect/302/x?to=" + target)).status, ZK_ERROR_URL);
    const auto lines = server().requests(marker);
    ASSERT_EQ(lines.size(), 1u); // the redirect, whose query names the target
    EXPECT_TRUE(contains(lines[0], "\"port\": \"good\"")) << lines[0];
}

// Each name is a port of the server with a certificate that fails for its own reason, and all
// three must give the same status. The empty log shows that the exchange stopped before any HTTP
// request reached the server.
TEST_F(WinHttp, CertificatesThatDoNotVerify) {
    for (const char *port : {"wrongname", "expired", "unknownca"}) {
        const std::string marker = KeyServer::unique(port);
        const Answer answer = get(server().url("localhost", port, "/doc/" + marker));
        EXPECT_EQ(answer.status, ZK_ERROR_CANNOT_VERIFY_CERT) << port;
        EXPECT_FALSE(answer.hasBody) << port;
        EXPECT_NE(lastErrorType(), 0u) << port; // the Win32 error is recorded
        EXPECT_TRUE(server().requests(marker).empty()) << port;
    }
}

// The certificate of this port is listed in the CRL its distribution point
// names: only a revocation check refuses it.
TEST_F(WinHttp, RevokedCertificate) {
    std::ifstream file(server().dir() + "/revoked.port");
    int port = 0;
    // A missing file or one without a number makes the extraction fail. The test then stops here
    // with its message instead of going on to connect to port 0, whose failure could be mistaken
    // for a result.
    ASSERT_TRUE(file >> port) << "no revoked-certificate server";
    const std::string url = "https://localhost:" + std::to_string(port) + "/doc/x";
    const Answer answer = get(url);
    EXPECT_EQ(answer.status, ZK_ERROR_CANNOT_VERIFY_CERT);
    EXPECT_FALSE(answer.hasBody);
    EXPECT_NE(lastErrorType(), 0u);
}

// A connection that cannot be made has its own status, apart from the certificate failures above,
// and the Win32 error is recorded for it as well.
TEST_F(WinHttp, RefusedPort) {
    const Answer answer = get(server().url("localhost", "refused", "/doc/x"));
    EXPECT_EQ(answer.status, ZK_ERROR_NETWORK_CONNECT);
    EXPECT_NE(lastErrorType(), 0u);
}

// The server holds its answer for 4000 ms while the request allows 800. The bound of 1800 ms
// leaves a second of slack for a slow machine and is still far below the 4000 that waiting for the
// answer would take. The steady clock keeps changes of the system time out of the measurement.
TEST_F(WinHttp, StalledAnswerEndsWithinTheTimeOut) {
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = get(good("/stall/4000/" + KeyServer::unique("stall")), nullptr, 800);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(answer.status, 0);
    EXPECT_TRUE(answer.status == ZK_ERROR_TIMEOUT || answer.status == ZK_ERROR_CANNOT_VERIFY_CERT) << answer.status;
    EXPECT_LT(took, std::chrono::milliseconds(800 + 1000));
}

// Five redirects mean six requests: the first one and one for each hop. With six redirects the
// count is again 6, because the sixth redirect arrives as an answer but is not followed, and the
// result is a download failure. A POST stops at its first redirect, so one request is logged.
TEST_F(WinHttp, RedirectsAtMostFiveForAGetNoneForAPost) {
    const std::string five = KeyServer::unique("five");
    const Answer followed = get(good("/hops/5/" + five));
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(followed.body, "<doc hops=\"done\"/>");
    EXPECT_EQ(server().requests(five).size(), 6u);
    const std::string six = KeyServer::unique("six");
    EXPECT_EQ(get(good("/hops/6/" + six)).status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(server().requests(six).size(), 6u);
    const std::string posted = KeyServer::unique("posted");
    EXPECT_EQ(keyRequest(good("/hops/1/" + posted)).status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(server().requests(posted).size(), 1u);
}

// One transport shared by threads: each exchange has WinHTTP handles of its
// own, and each thread's answer is its own.
TEST_F(WinHttp, ThreadsShareOneTransport) {
    // Stored before any thread starts, so the threads find the pair in place and none of them
    // changes the transport's settings.
    storePair("alice", "s3cret");
    constexpr int kThreads = 4;
    std::vector<std::string> markers;
    for (int i = 0; i < kThreads; ++i)
        markers.push_back(KeyServer::unique("thread"));
    // Sized before the threads start. Each thread writes the element with its own index, so the
    // vector is not resized under them and the answers need no lock. The requests below are
    // likewise one per thread, though all point to the same identity.
    std::vector<Answer> answers(kThreads);
    std::vector<CorxHttpRequest> requests(kThreads, CorxHttpRequest{id.id, "request=1"});
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop goes on changing its variable while
            // threads run. The vectors are captured by reference, which holds up because the
            // threads are joined before the test returns.
            CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &requests[i], transport};
            answers[i] = run(method, good("/auth/alice/s3cret/" + markers[i] + "?body=" + markers[i]));
        });
    // The joins must come before the checks: they make what the threads wrote visible here, and
    // they finish the log lines the checks read.
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(answers[i].status, 0) << i;
        EXPECT_EQ(answers[i].http, 200u) << i;
        // Two lines for each marker mean that every thread went through its own 401 and retry. A
        // pair once accepted for one thread does not spare another the first request without
        // credentials.
        EXPECT_EQ(authorizations(markers[i]), (std::vector<std::string>{"none", "alice"})) << i;
    }
}

// The path names the user and password the server will accept. The first request goes without
// credentials, and the pair is sent only in reply to the 401, hence "none" and then "alice" in the
// log.
TEST_F(WinHttp, StoredPairIsSentOnceAfterA401) {
    storePair("alice", "s3cret");
    const std::string marker = KeyServer::unique("stored");
    const Answer answer = keyRequest(good("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(answer.body, "<doc auth=\"ok\"/>");
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));

    // Refused again: the 401 and its body are the answer, after one retry.
    const std::string refused = KeyServer::unique("refused");
    // The server now expects the password "other" while the transport still holds "s3cret". Status
    // 0 with HTTP 401 means that the exchange itself worked, so callers must check the HTTP code
    // to learn of the refusal.
    const Answer again = keyRequest(good("/auth/alice/other/" + refused));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.http, 401u);
    EXPECT_EQ(again.body, "denied");
    EXPECT_EQ(authorizations(refused), (std::vector<std::string>{"none", "alice"}));
}

// The collector gives a wrong password each time. Four requests arrive: one without credentials
// and one for each of three attempts. After the third refusal the 401 is returned as the answer,
// with status 0, and the collector is not asked again.
TEST_F(WinHttp, CollectorCodesAndThreeRefusals) {
    Collector collector;
    collector.password = "wrong";
    install(collector);
    const std::string marker = KeyServer::unique("collector");
    const Answer answer = keyRequest(good("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 401u);
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice", "alice", "alice"}));
    // Every question is paired with a release before the next one. The first question has the code
    // ZK_COLLECT_CREDENTIALS and the later ones ZK_COLLECT_RETRY, which lets a collector tell a
    // new prompt from a refused password.
    EXPECT_EQ(collector.operations,
              (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RELEASE, ZK_COLLECT_RETRY, ZK_COLLECT_RELEASE,
                                  ZK_COLLECT_RETRY, ZK_COLLECT_RELEASE}));

}

// The counterpart to the three refusals: an accepted password ends the exchange after one question
// and one release, with no retry code.
TEST_F(WinHttp, CollectorRightTheFirstTime) {
    Collector right;
    right.password = "s3cret";
    install(right);
    const std::string marker = KeyServer::unique("collected");
    const Answer answer = keyRequest(good("/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(right.operations, (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
}

// A collector that reports failure still gets its release call, so whatever it set up can be given
// back. Its status is returned as it is, and the log shows that no second request followed.
TEST_F(WinHttp, CollectorFailureIsTheAnswerAfterItsRelease) {
    Collector failing;
    failing.firstStatus = ZK_ERROR_PASSWORD_CANCEL;
    install(failing);
    const std::string marker = KeyServer::unique("cancelled");
    EXPECT_EQ(keyRequest(good("/auth/alice/s3cret/" + marker)).status, ZK_ERROR_PASSWORD_CANCEL);
    EXPECT_EQ(failing.operations, (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none"}));
}

// With nothing to send, the 401 becomes an error status of its own. This differs from a pair that
// was sent and refused, where the status is 0 and the HTTP code is 401.
TEST_F(WinHttp, WithoutPairOrCollector598) {
    const std::string marker = KeyServer::unique("nocred");
    EXPECT_EQ(keyRequest(good("/auth401/" + marker)).status, ZK_ERROR_NEED_USERNAME_PASSWORD);
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none"}));
}

// The port of the test PKI's server that offers Digest or NTLM only, and
// the Authorization schemes its log holds for a marker.
int authPort() {
    std::ifstream file(server().dir() + "/auth.port");
    // Stays 0 when the file is missing or holds no number. The callers take 0 to mean that no such
    // server is running.
    int port = 0;
    file >> port;
    return port;
}
// Takes the last word of each matching line, the part after the final space, in the order of the
// log. A line ending in " none" gives "none". In a line without a space rfind returns npos, npos +
// 1 wraps to 0, and the whole line is taken.
std::vector<std::string> authSchemes(const std::string &marker) {
    std::ifstream log(server().dir() + "/auth.log");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(log, line))
        if (contains(line, marker))
            found.push_back(line.substr(line.rfind(' ') + 1));
    return found;
}

// A pair is stored and the district's key server is the host asked, so the offered scheme is the
// one thing left to stop the credentials. The answer is an error and not a 401, and the log holds
// the single request without credentials.
TEST_F(WinHttp, SchemesOtherThanBasicAndNtlm) {
    const int port = authPort();
    ASSERT_NE(port, 0) << "no authentication server";
    // The district's key server is this host: credentials may go here.
    setKeyServer(id.id, "localhost:" + std::to_string(port));
    storePair("alice", "s3cret");
    const std::string digest = KeyServer::unique("digest");
    EXPECT_EQ(keyRequest("https://localhost:" + std::to_string(port) + "/digest/" + digest).status,
              ZK_ERROR_UNKNOWN_AUTH_SCHEME);
    EXPECT_EQ(authSchemes(digest), (std::vector<std::string>{"none"}));
}

// Unlike Digest, NTLM is a scheme the transport can answer, so the missing user is what it
// reports, not an unknown scheme.
TEST_F(WinHttp, NtlmWithoutUserSendsNothing) {
    const int port = authPort();
    ASSERT_NE(port, 0) << "no authentication server";
    setKeyServer(id.id, "localhost:" + std::to_string(port));
    // No pair, no collector: the logged-on user's credentials never go.
    const std::string ntlm = KeyServer::unique("ntlm");
    EXPECT_EQ(keyRequest("https://localhost:" + std::to_string(port) + "/ntlm/" + ntlm).status,
              ZK_ERROR_NEED_USERNAME_PASSWORD);
    EXPECT_EQ(authSchemes(ntlm), (std::vector<std::string>{"none"}));
}

// The stored pair would be accepted in all three cases, so a 401 with status 0 means it was held
// back. This is not the error of a transport that has no credentials at all.
TEST_F(WinHttp, NoCredentialsWhereTheRuleForbidsThem) {
    storePair("alice", "s3cret");
    // A district worked out from an e-mail domain.
    id.id->district->fromEmailDomain = 1;
    const std::string email = KeyServer::unique("email");
    const Answer fromEmail = keyRequest(good("/auth/alice/s3cret/" + email));
    // Put back at once, because the district is shared by the rest of the test. Left set, it would
    // withhold the pair in the redirect case below, and that case would pass without testing
    // redirects.
    id.id->district->fromEmailDomain = 0;
    EXPECT_EQ(fromEmail.status, 0);
    EXPECT_EQ(fromEmail.http, 401u);
    EXPECT_EQ(authorizations(email), (std::vector<std::string>{"none"}));
    // A parameter download.
    const std::string params = KeyServer::unique("params");
    EXPECT_EQ(get(good("/auth/alice/s3cret/" + params)).http, 401u);
    EXPECT_EQ(authorizations(params), (std::vector<std::string>{"none"}));
    // A redirect target, even on the same host (the log's lines: the
    // redirect, whose query names the target, then the target).
    const std::string redirected = KeyServer::unique("redirected");
    // The null body makes this key request a GET. A POST would end at the redirect with a download
    // failure and never reach the target.
    const Answer answer = keyRequest(good("/redirect/302/x?to=/auth/alice/s3cret/" + redirected), nullptr);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 401u);
    EXPECT_EQ(authorizations(redirected), (std::vector<std::string>{"none", "none"}));
}

TEST_F(WinHttp, DomainMappingFallsBackToTheUrlAsGiven) {
    // The trace parameter is set before the request, since the test reads back afterwards what the
    // request recorded.
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    // The target does not resolve (wine resolves no *.localhost name).
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "keys.unnamed.localhost"), 0);
    const std::string marker = KeyServer::unique("mapped");
    const std::string given = good("/doc/" + marker);
    const Answer answer = keyRequest(given);
    EXPECT_EQ(answer.status, 0);
    const auto lines = server().requests(marker);
    // One line shows that the mapped address never reached the server. The null tenant shows that
    // the fallback to the given URL goes without the header a mapped request carries.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"tenant\": null")) << lines[0];
    const ZkDownloadTrace *trace = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &trace), 0);
    ASSERT_NE(trace, nullptr);
    // The one entry is the failed mapping; the request to the URL as given adds none. Its status
    // is an error and its HTTP status is 0, because no answer came. text1 holds the mapped address
    // and text3 the URL the caller gave.
    ASSERT_EQ(trace->count, 1u);
    EXPECT_EQ(trace->entries[0].kind, ZK_TRACE_KIND_MAPPED_DOMAIN);
    EXPECT_NE(trace->entries[0].status, 0u);
    EXPECT_EQ(trace->entries[0].httpStatus, 0u);
    EXPECT_TRUE(contains(trace->entries[0].text1, "https://keys.unnamed.localhost:"));
    EXPECT_STREQ(trace->entries[0].text3, given.c_str());
}

TEST_F(WinHttp, DomainMappingSecondTargetGetsTheTenantHeaderAndCredentials) {
    storePair("alice", "s3cret");
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    // The first target does not resolve; the second is the server under
    // another spelling (host names compare without regard to case).
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "keys.unnamed.localhost"), 0);
    // Mappings for the same domain add up and are tried in the order they were added, so this one
    // is reached only after the first has failed.
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "LOCALHOST"), 0);
    const std::string marker = KeyServer::unique("second");
    const std::string given = good("/auth/alice/s3cret/" + marker);
    const Answer answer = keyRequest(given);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    const auto lines = server().requests(marker);
    // Both lines belong to the second target: the request that met the 401 and its retry with the
    // pair. The retry must keep the mapped host and the tenant header.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines) {
        EXPECT_TRUE(contains(line, "\"host\": \"LOCALHOST:")) << line;
        EXPECT_FALSE(contains(line, "\"tenant\": null")) << line;
    }
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
    const ZkDownloadTrace *trace = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &trace), 0);
    ASSERT_NE(trace, nullptr);
    // Entries count mapped targets tried, not HTTP requests. The second target took two requests
    // but has one entry, with the final 200. Its text2 is the value the tenant header must carry.
    ASSERT_EQ(trace->count, 2u);
    EXPECT_NE(trace->entries[0].status, 0u);
    EXPECT_EQ(trace->entries[1].status, 0u);
    EXPECT_EQ(trace->entries[1].httpStatus, 200u);
    EXPECT_TRUE(contains(lines[0], std::string("\"tenant\": \"") + trace->entries[1].text2 + "\"")) << lines[0];
}

// The cases of the credential rule that need two host names: wine resolves
// no *.localhost name, so the second is one the hosts file maps to
// 127.0.0.1, which winhttp_pki.py found and put in the good certificate
// (its directory's second.name, empty when there was none).
std::string secondHostName() {
    std::ifstream file(server().dir() + "/second.name");
    std::string name;
    file >> name;
    return name;
}

// Adds a second host name that leads to the same server, so a test can tell a rule about host
// names from one about addresses. districtAt chooses the host that credentials belong to, and at
// chooses the host a request goes to.
class WinHttpTwoHosts : public WinHttp {
protected:
    void SetUp() override {
        WinHttp::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the code would go on with a fixture that is not fully set up.
        if (HasFatalFailure())
            return;
        second = secondHostName();
        // Skipping in SetUp keeps the test body from running, so the tests of this class can rely
        // on second not being empty.
        if (second.empty())
            GTEST_SKIP() << "no name other than localhost maps to 127.0.0.1 in the hosts file";
    }
    // The identity's district has its key server at host, the good port.
    void districtAt(const std::string &host) {
        // Replaces the key server set before, so a test may call this again to move the district
        // between requests.
        setKeyServer(id.id, host + ":" + std::to_string(server().port("good")));
    }
    std::string at(const std::string &host, const std::string &path) const {
        return server().url(host, "good", path);
    }

    std::string second;
};

TEST_F(WinHttpTwoHosts, TheStoredPairGoesOnlyToTheDistrictsHostName) {
    storePair("alice", "s3cret");
    // toupper is defined only for values of an unsigned char and EOF, hence the parameter type of
    // the lambda.
    const std::string upper = [&] {
        std::string name = second;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        return name;
    }();
    struct Case {
        const char *what;
        std::string district; // host of the district's key server
        std::string first;    // host the request goes to
        std::string redirectTo; // empty: no redirect; else the target's host
        std::uint32_t http;
        // The credentials expected in the log for the marker, one entry per request in order of
        // arrival.
        std::vector<std::string> sent;
    } cases[] = {
        {"the district's host, the second name", second, second, "", 200, {"none", "alice"}},
        {"the district's host in another case", second, upper, "", 200, {"none", "alice"}},
        {"localhost for a district of the second name", second, "localhost", "", 401, {"none"}},
        {"the second name for a district of localhost", "localhost", second, "", 401, {"none"}},
        // The log's lines: the redirect, whose query names the target, then
        // the target.
        {"a redirect from localhost to the second name", "localhost", "localhost", second, 401, {"none", "none"}},
        {"a redirect from the second name to localhost", second, second, "localhost", 401, {"none", "none"}},
        {"a redirect from localhost to the district's host", second, "localhost", second, 401, {"none", "none"}},
    };
    // The rows fix the rule: the pair goes to a request whose own host is the district's, without
    // regard to case. A redirect target does not get it, even in the last row, where the target is
    // the district's host and the first address was not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        districtAt(c.district);
        const std::string marker = KeyServer::unique("twohosts");
        const std::string target = "/auth/alice/s3cret/" + marker;
        const std::string url =
            c.redirectTo.empty() ? at(c.first, target) : at(c.first, "/redirect/302/x?to=" + at(c.redirectTo, target));
        // A GET key request: WinHTTP follows no redirect of a POST.
        const Answer answer = keyRequest(url, c.redirectTo.empty() ? "request=1" : nullptr);
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.http, c.http);
        EXPECT_EQ(authorizations(marker), c.sent);
        const auto lines = server().requests(marker);
        ASSERT_FALSE(lines.empty());
        // The host the exchange should have ended at. Looking for it in the last log line makes
        // sure that a 401 came from the intended place. It also shows the host being sent in the
        // spelling of the URL.
        const std::string last = c.redirectTo.empty() ? c.first : c.redirectTo;
        EXPECT_TRUE(contains(lines.back(), "\"host\": \"" + last + ":")) << lines.back();
    }
}

TEST_F(WinHttpTwoHosts, TheCollectorIsNotAskedForAnotherHost) {
    Collector collector;
    collector.password = "s3cret";
    install(collector);
    districtAt("localhost");
    const std::string marker = KeyServer::unique("otherhost");
    const Answer answer = keyRequest(at(second, "/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 401u);
    EXPECT_TRUE(collector.operations.empty());
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none"}));
    // The same collector for the district's own host: asked, and sent.
    districtAt(second);
    const std::string own = KeyServer::unique("ownhost");
    EXPECT_EQ(keyRequest(at(second, "/auth/alice/s3cret/" + own)).http, 200u);
    // The list belongs to the second request alone, as the first left it empty. The difference
    // between the two answers comes from the district, since the collector, the host and the
    // password are the same.
    EXPECT_EQ(collector.operations, (std::vector<ZkU32>{ZK_COLLECT_CREDENTIALS, ZK_COLLECT_RELEASE}));
    EXPECT_EQ(authorizations(own), (std::vector<std::string>{"none", "alice"}));
}

// The policy GET goes with credentials to whatever host the policy names.
TEST_F(WinHttpTwoHosts, ThePolicyUrlOnAnotherHostGetsTheStoredPair) {
    storePair("alice", "s3cret");
    // Makes the second name a foreign host for the district. A key request sent there would get no
    // pair, as the table of the stored pair shows, so success here comes from the policy use.
    districtAt("localhost");
    const std::string marker = KeyServer::unique("policy");
    // What the third field points to depends on the use: a policy download passes the context, a
    // key request a CorxHttpRequest.
    CorxHttpMethod method{kHttpMethodGet, kHttpUsePolicy, ic.ctx(), transport};
    const Answer answer = run(method, at(second, "/auth/alice/s3cret/" + marker));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    EXPECT_EQ(authorizations(marker), (std::vector<std::string>{"none", "alice"}));
}

// A domain mapping's target is the district's host under another name: it
// gets the pair, unless the district came from an e-mail domain.
TEST_F(WinHttpTwoHosts, AMappedTargetOnTheSecondNameGetsThePair) {
    storePair("alice", "s3cret");
    districtAt("localhost");
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", second.c_str()), 0);
    for (const bool fromEmail : {false, true}) {
        SCOPED_TRACE(fromEmail ? "district from an e-mail domain" : "named district");
        // Changes the origin of the district and nothing else between the two rounds. It is reset
        // right after the request, before the checks, so a failing check cannot leave it set.
        id.id->district->fromEmailDomain = fromEmail ? 1 : 0;
        const std::string marker = KeyServer::unique("mappedhost");
        const Answer answer = keyRequest(good("/auth/alice/s3cret/" + marker));
        id.id->district->fromEmailDomain = 0;
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.http, fromEmail ? 401u : 200u);
        const std::vector<std::string> sent =
            fromEmail ? std::vector<std::string>{"none"} : std::vector<std::string>{"none", "alice"};
        EXPECT_EQ(authorizations(marker), sent);
        const auto lines = server().requests(marker);
        ASSERT_FALSE(lines.empty());
        // The named district leaves two lines and the e-mail one a single line. Both go to the
        // mapped host with the tenant header, so holding back the credentials does not switch off
        // the mapping.
        for (const std::string &line : lines) {
            EXPECT_TRUE(contains(line, "\"host\": \"" + second + ":")) << line;
            EXPECT_FALSE(contains(line, "\"tenant\": null")) << line;
        }
    }
}

// A trace function that refuses every result it is shown, and counts them.
int refusedTraces = 0;
// The signature is that of the transport's traceAdd. It is a plain function and cannot carry state
// of its own, so the count lives in refusedTraces, which the test sets to 0 before use.
int refusingTrace(ZkTransportCtx *, const char *, std::uint32_t, const char *, const char *, const char *,
                  ZkIdentityObject *, std::uint32_t, std::uint32_t) {
    ++refusedTraces;
    return ZK_ERROR_INVALID_INPUT;
}

TEST_F(WinHttp, TraceRefusalSendsTheRequestToTheUrlAsGiven) {
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "LOCALHOST"), 0);
    ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "localhost", "keys.unnamed.localhost"), 0);
    refusedTraces = 0;
    transport->traceAdd = refusingTrace;
    const std::string marker = KeyServer::unique("refusal");
    const Answer answer = keyRequest(good("/doc/" + marker));
    // Taken out again before the checks, so that the refusing function acts on this one request
    // and not on later use of the transport.
    transport->traceAdd = nullptr;
    EXPECT_EQ(answer.status, 0);
    const auto lines = server().requests(marker);
    // The first mapping answered and was refused; the second is not tried.
    EXPECT_EQ(refusedTraces, 1);
    // The request reaches the server twice: once through the mapping, whose good answer is thrown
    // away when the trace refuses it, and once at the URL as given. The tenant header belongs to
    // the mapped request only.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[0], "\"host\": \"LOCALHOST:")) << lines[0];
    EXPECT_FALSE(contains(lines[0], "\"tenant\": null")) << lines[0];
    EXPECT_TRUE(contains(lines[1], "\"host\": \"localhost:")) << lines[1];
    EXPECT_TRUE(contains(lines[1], "\"tenant\": null")) << lines[1];
}

// Every allocation of an exchange with credentials and a body made to fail
// in turn: ZK_ERROR_MEMORY (or, where the binding check could not be made,
// the 401 as it came: credentials fail closed), and nothing left allocated.
TEST(WinHttpMemory, AllocationFailuresLeakNothing) {
    // There is no fixture here to check the server, because every round needs a context of its own
    // built on the counting allocator.
    ASSERT_TRUE(server().ready()) << "the loopback key server is not running";
    auto &memory = qbr::test::countingMemory();
    bool exhausted = false;
    // Round n makes the n-th allocation of the exchange fail. If the exchange makes 30, rounds 1
    // to 30 each hit one, and round 31 counts 30 calls, fewer than 31, and ends the loop. The
    // limit of 80 only keeps the loop finite.
    for (long failAt = 1; failAt < 80 && !exhausted; ++failAt) {
        memory.reset();
        // Lives outside the inner block because the checks come after it, once the identity and
        // the context have been destroyed and the count of live allocations should be back to 0.
        Answer answer;
        long calls = 0;
        {
            IdentityContext ic(qbr::test::countingMemoryImpl);
            ZkHttpsWinHttpInfo info{nullptr, 5, nullptr, kTimeoutMs};
            ZkTransportCtx *transport = nullptr;
            ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsWinHttp, &info, &transport), 0);
            // Declared after ic and therefore destroyed before it, while the context it was made
            // with still exists.
            IdentityHandle id;
            ASSERT_EQ(ic.email(id, "ivy@d1.localhost", timeOf("20260101093000Z"), "d1.localhost#3"), 0);
            setKeyServer(id.id, "localhost:" + std::to_string(server().port("good")));
            ZkUserPassInfo pair{"alice", "s3cret"};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
            CorxHttpRequest request{id.id, "request=1"};
            CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
            const std::string url = server().url("localhost", "good", "/auth/alice/s3cret/x?size=1");
            // The exchange is called through the provider's own function, so the allocations
            // counted between base and calls are its own.
            auto *record = static_cast<ZkHttpsProviderCtx *>(transport->providerCtx);
            char *body = nullptr;
            // Read after the set-up, as the failing call is given by its number since the reset.
            // With a base of 40 and failAt 3, the 43rd call fails, so creating the context,
            // identity and transport is not disturbed.
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            answer.status = record->doHttp(&method, &body, &answer.http, url.c_str(), nullptr, nullptr, kTimeoutMs,
                                           nullptr);
            // Switched off before anything else runs, so that taking the body and the clean-up
            // cannot meet the planned failure. calls is read before take for the same reason: only
            // the exchange should count.
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            take(ic.ctx(), body, answer);
            ZkDestroyTransportCtx(&transport);
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        // Three outcomes are allowed: an error, which must be the memory error without a body;
        // success with the planned failure not reached, which is the complete run; and success
        // although it was reached, which must be the plain 401.
        if (answer.status != 0) {
            EXPECT_EQ(answer.status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            EXPECT_FALSE(answer.hasBody) << "allocation " << failAt;
        } else if (calls < failAt) {
            EXPECT_EQ(answer.http, 200u);
            EXPECT_EQ(answer.body, "<doc auth=\"ok\"/>");
            // At least the body and both widened credentials came from the
            // context's table.
            EXPECT_GE(calls, 3);
            exhausted = true;
        } else {
            EXPECT_EQ(answer.http, 401u) << "allocation " << failAt;
        }
    }
    // Without this the loop could stop at its limit with later allocations untested and the test
    // would still pass.
    EXPECT_TRUE(exhausted);
}

} // namespace
} // namespace winhttp_transport_test
