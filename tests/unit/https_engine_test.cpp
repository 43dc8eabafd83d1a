// https_engine_test.cpp - the HTTPS engine against the loopback key server:
// the libcurl-code table, trust stores, failures caused for real, redirects
// and the body buffer.  Exchanges here carry no transport (GETs with the
// library context, POSTs through the exchange itself).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <string>

#include "https_keyserver.h"
#include "qbr-core/ibe/curl/transport_curl.h"
#include "qbr-core/providers/transport/secure/curl/curl_exchange.h"
#include "qbr-core/providers/transport/secure/curl/curl_global.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using qbr::test::contains;
using qbr::test::KeyServer;
using qbr::test::TestContext;

// Milliseconds, the default for exchanges that are not meant to time out.
constexpr std::uint32_t kTimeoutMs = 5000;

// What one exchange left behind. The status starts at -1, so a result that was never filled in
// cannot pass for success, which is 0.
struct Answer {
    int status = -1;
    std::uint32_t http = 0;
    std::string body;
};

// A GET of url with ctx (method {1, 2}: a parameter download).
Answer get(ZkLibCtx *ctx, const std::string &url, const std::string &trust, std::uint32_t timeoutMs = kTimeoutMs) {
    // With no transport, the library context itself goes into the slot where post() puts its
    // request.
    CorxHttpMethod method{kHttpMethodGet, kHttpUseParameters, ctx, nullptr};
    char *body = nullptr;
    Answer answer;
    answer.status = curlDoHTTP(&method, &body, &answer.http, url.c_str(), nullptr,
                               trust.empty() ? nullptr : trust.c_str(), timeoutMs, nullptr);
    // The body is allocated from the context's memory table and belongs to the caller, so it is
    // copied and then released through the same context. ZkFree takes the address of a void
    // pointer, hence the extra variable. Copying from a C string stops at the first zero byte. An
    // absent body and an empty one both end up as "".
    if (body != nullptr) {
        answer.body = body;
        void *block = body;
        ZkFree(ctx, &block);
    }
    return answer;
}

// A POST of text through the exchange, without a transport.
Answer post(ZkLibCtx *ctx, const std::string &url, const std::string &text) {
    // The null is the place of the transport; the text is borrowed and must outlive the exchange.
    CorxHttpRequest request{nullptr, text.c_str()};
    CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, nullptr};
    // A named copy is needed because the exchange below keeps only the pointer from c_str().
    const std::string trust = KeyServer::get().trustFile();
    // Unlike get(), this calls the exchange function directly, passing the same URL for both URL
    // fields.
    CorxCurlExchange in{ctx, nullptr, &method, url.c_str(), url.c_str(), nullptr, trust.c_str(), kTimeoutMs};
    char *body = nullptr;
    Answer answer;
    answer.status = CorxCurlDoExchange(in, &body, &answer.http);
    if (body != nullptr) {
        answer.body = body;
        void *block = body;
        ZkFree(ctx, &block);
    }
    return answer;
}

// Gives each test a fresh context, so the error entries it reads come from its own calls, while
// the key server is shared by all of them.
class HttpsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing server shows up
        // as this one message and not as a row of network errors.
        ASSERT_TRUE(server().ready()) << "the loopback key server is not running";
        // Every exchange here holds libcurl through its handle; the test
        // context's table is the one libcurl allocates from.
    }
    static KeyServer &server() { return KeyServer::get(); }
    // URL on the port whose certificate matches the host name and is signed by the test CA; the
    // failure tests use other ports.
    std::string good(const std::string &path) const { return server().url("keys.d1.localhost", "good", path); }

    TestContext context;
};

TEST(HttpsCurlCodes, TableOfLibcurlResults) {
    // Remembers which codes the file covers, so that the loop below can check the default for the
    // others.
    std::map<int, int> listed;
    for (const auto &line : qbr::test::readDataFile("https/curl_codes.txt")) {
        ASSERT_GE(line.fields.size(), 2u) << line.lineNumber;
        const int code = std::stoi(line.fields[0]);
        const int status = std::stoi(line.fields[1]);
        listed[code] = status;
        EXPECT_EQ(qbr::curlCodeToStatus(code), status) << "libcurl code " << code << " line " << line.lineNumber;
    }
    // Codes missing from the file must fall back to the general download failure, so a newly
    // mapped code needs a line in the file. Code 0 is left out because it is libcurl's success.
    for (int code = 1; code < 100; ++code) {
        if (listed.count(code) == 0) {
            EXPECT_EQ(qbr::curlCodeToStatus(code), ZK_ERROR_DOWNLOAD_FAILURE) << "libcurl code " << code;
        }
    }
}

TEST(HttpsCurlCodes, TrustStoreLocations) {
    for (const auto &line : qbr::test::readDataFile("https/trust_store.txt")) {
        ASSERT_EQ(line.fields.size(), 3u) << line.lineNumber;
        const qbr::CurlTrustStore store = qbr::curlTrustStore(line.fields[0].c_str());
        // "-" in the file stands for a null member, meaning that this kind of location is not set.
        EXPECT_EQ(store.caInfo != nullptr ? std::string(store.caInfo) : "-", line.fields[1]) << line.lineNumber;
        EXPECT_EQ(store.caPath != nullptr ? std::string(store.caPath) : "-", line.fields[2]) << line.lineNumber;
    }
}

TEST(HttpsCurlCodes, TimeoutInSeconds) {
    // Milliseconds are cut to whole seconds, 1999 giving 1, but never below 1. The floor matters
    // because libcurl takes a timeout of 0 as no limit at all.
    EXPECT_EQ(qbr::curlTimeoutSeconds(0), 1);
    EXPECT_EQ(qbr::curlTimeoutSeconds(500), 1);
    EXPECT_EQ(qbr::curlTimeoutSeconds(1999), 1);
    EXPECT_EQ(qbr::curlTimeoutSeconds(30000), 30);
    EXPECT_EQ(qbr::curlTimeoutSeconds(10000), 10);
}

TEST(HttpsCurlCodes, UrlHost) {
    char host[64];
    // The host comes back in lower case, without port, path or user information.
    ASSERT_TRUE(qbr::urlHost("https://Keys.D1.localhost:443/v1/enroll", host, sizeof host));
    EXPECT_STREQ(host, "keys.d1.localhost");
    ASSERT_TRUE(qbr::urlHost("https://user:pw@keys.d1.localhost/x?y#z", host, sizeof host));
    EXPECT_STREQ(host, "keys.d1.localhost");
    // The brackets stay, and the colons inside them must not be taken for the start of the port.
    ASSERT_TRUE(qbr::urlHost("https://[::1]:8443/", host, sizeof host));
    EXPECT_STREQ(host, "[::1]");
    // An empty host is refused, and so is one that does not fit: the 8-byte limit leads to a
    // failure and not to a shortened name, which could be mistaken for another host.
    EXPECT_FALSE(qbr::urlHost("https:///path", host, sizeof host));
    EXPECT_FALSE(qbr::urlHost("https://a-very-long-host-name.localhost/", host, 8));
}

TEST_F(HttpsEngine, TrustStoreFileAndDirectory) {
    for (const std::string &trust : {server().trustFile(), server().trustDir(), server().caDir()}) {
        // The server's request log is shared between tests, so a unique marker in the path picks
        // out the requests of this exchange.
        const std::string marker = KeyServer::unique("trust");
        const Answer answer = get(context.ctx(), good("/doc/" + marker), trust);
        EXPECT_EQ(answer.status, 0) << trust;
        EXPECT_EQ(answer.http, 200u) << trust;
        EXPECT_EQ(answer.body, "<doc path=\"/doc/" + marker + "\"/>") << trust;
        const auto lines = server().requests(marker);
        // Exactly one request is expected, and the check also guards the access to lines[0] below.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(contains(lines[0], "\"version\": \"HTTP/1.0\"")) << lines[0];
    }
}

TEST_F(HttpsEngine, CertificatesThatDoNotVerify) {
    struct Case {
        const char *port;
        int status;
    } cases[] = {{"wrongname", ZK_ERROR_CANNOT_VERIFY_CERT},
                 {"expired", ZK_ERROR_CANNOT_VERIFY_CERT},
                 {"unknownca", ZK_ERROR_CANNOT_VERIFY_CERT}};
    // Host, path and trust file stay the same; only the port, and with it the certificate shown,
    // changes.
    for (const Case &c : cases) {
        const Answer answer =
            get(context.ctx(), server().url("keys.d1.localhost", c.port, "/doc/x"), server().trustFile());
        EXPECT_EQ(answer.status, c.status) << c.port;
        EXPECT_TRUE(answer.body.empty());
        const auto entries = context.lastEntries();
        // Fatal, because the checks below read the first entry. That entry carries the raw libcurl
        // code as its errorType, next to the library status returned to the caller.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].errorType, static_cast<ZkU32>(CURLE_PEER_FAILED_VERIFICATION)) << c.port;
        EXPECT_STREQ(entries[0].functionName, "curlDoHTTP");
        ASSERT_NE(entries[0].description, nullptr);
    }
    // Without the test CA the good certificate does not verify either.
    const Answer untrusted = get(context.ctx(), good("/doc/x"), "dir:/nonexistent-directory");
    EXPECT_EQ(untrusted.status, ZK_ERROR_CANNOT_VERIFY_CERT);
}

TEST_F(HttpsEngine, RefusedPort) {
    const Answer answer = get(context.ctx(), server().url("localhost", "refused", "/doc/x"), server().trustFile());
    // The status is the library's own; the entry below keeps the libcurl code behind it.
    EXPECT_EQ(answer.status, ZK_ERROR_NETWORK_CONNECT);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_COULDNT_CONNECT));
}

TEST_F(HttpsEngine, StallRunsIntoTheTimeout) {
    const auto start = std::chrono::steady_clock::now();
    // The limit of 800 ms is far below the 3000 asked of the server, so the exchange must give up
    // before an answer comes.
    const Answer answer = get(context.ctx(), good("/stall/3000/" + KeyServer::unique("stall")), server().trustFile(), 800);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.status, ZK_ERROR_TIMEOUT);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_OPERATION_TIMEDOUT));
    // Less than the stall, so the call did not simply wait for the server. The bound must stay
    // above one second, since timeouts below a second are raised to one, as TimeoutInSeconds
    // checks.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(HttpsEngine, ReceiveErrorIsTriedOnceMore) {
    // Reset every time: two requests, then the failure.
    const std::string always = KeyServer::unique("reset");
    const Answer failed = get(context.ctx(), good("/reset/" + always), server().trustFile());
    EXPECT_EQ(failed.status, ZK_ERROR_NETWORK_CONNECT);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_RECV_ERROR));
    // Two requests are the first try and a single repeat; a third would mean that the engine keeps
    // trying.
    EXPECT_EQ(server().requests(always).size(), 2u);
    // Reset the first time only: the second try answers.
    const std::string once = KeyServer::unique("once");
    const Answer retried = get(context.ctx(), good("/reset-once/" + once), server().trustFile());
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(retried.body, "<doc retried=\"1\"/>");
    // The caller sees only the successful answer, so the log is what proves that the first try
    // reached the server.
    EXPECT_EQ(server().requests(once).size(), 2u);
}

TEST_F(HttpsEngine, DroppedConnection) {
    const std::string marker = KeyServer::unique("drop");
    const Answer answer = get(context.ctx(), good("/drop/" + marker), server().trustFile());
    // A connection closed without any answer is a different libcurl result from a reset. It maps
    // to another status and is not retried, as the single request shows.
    EXPECT_EQ(answer.status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_GOT_NOTHING));
    EXPECT_EQ(server().requests(marker).size(), 1u);
}

TEST_F(HttpsEngine, OtherSchemesAndMalformedUrls) {
    // This port belongs to the running server, so the failure comes from the scheme and not from
    // an unreachable address.
    const std::string plain = "http://localhost:" + std::to_string(server().port("plain")) + "/doc/x";
    EXPECT_EQ(get(context.ctx(), plain, server().trustFile()).status, ZK_ERROR_URL);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_UNSUPPORTED_PROTOCOL));
    EXPECT_EQ(get(context.ctx(), "ftp://localhost/x", server().trustFile()).status, ZK_ERROR_URL);
    // The scheme is right but the host is empty, which gives the same status as a refused scheme.
    EXPECT_EQ(get(context.ctx(), "https://", server().trustFile()).status, ZK_ERROR_URL);
}

TEST_F(HttpsEngine, Redirects) {
    // Five hops are followed, the sixth is not.
    const std::string five = KeyServer::unique("hops5");
    const Answer followed = get(context.ctx(), good("/hops/5/" + five), server().trustFile());
    EXPECT_EQ(followed.status, 0);
    EXPECT_EQ(followed.body, "<doc hops=\"done\"/>");
    // The first request plus five followed hops. The marker is part of the path, so all six are
    // found.
    EXPECT_EQ(server().requests(five).size(), 6u);
    const std::string six = KeyServer::unique("hops6");
    const Answer tooMany = get(context.ctx(), good("/hops/6/" + six), server().trustFile());
    EXPECT_EQ(tooMany.status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(context.lastEntries()[0].errorType, static_cast<ZkU32>(CURLE_TOO_MANY_REDIRECTS));
    // Also six: the sixth redirect is received but no request is sent for it.
    EXPECT_EQ(server().requests(six).size(), 6u);
    // A redirect to plain http is not followed.
    const std::string marker = KeyServer::unique("tohttp");
    const std::string target = "http://localhost:" + std::to_string(server().port("plain")) + "/doc/" + marker;
    const Answer toHttp = get(context.ctx(), good("/redirect/302/x?to=" + target), server().trustFile());
    EXPECT_EQ(toHttp.status, ZK_ERROR_URL);
    // The marker alone would also match the first request, which carries it in its query.
    // Searching for the path finds only a request that reached the target.
    EXPECT_TRUE(server().requests("\"path\": \"/doc/" + marker).empty());
}

TEST_F(HttpsEngine, PostIsNotRedirected) {
    const std::string marker = KeyServer::unique("postmoved");
    const Answer answer = post(context.ctx(), good("/redirect/302/x?to=/doc/" + marker), "a=1");
    // The unfollowed redirect counts as a failure, yet the HTTP status is still reported, so a
    // caller can tell what happened.
    EXPECT_EQ(answer.status, ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(answer.http, 302u);
    EXPECT_TRUE(answer.body.empty());
    // Matches on the path for the same reason as in Redirects: the original POST has the marker in
    // its query.
    EXPECT_TRUE(server().requests("\"path\": \"/doc/" + marker).empty());
}

TEST_F(HttpsEngine, PostBodyArrivesDecoded) {
    const std::string marker = KeyServer::unique("enroll");
    // The marker goes into the query and into the form, so the log line can be found and the form
    // field then checked on its own.
    const Answer answer = post(context.ctx(), good("/v1/enroll?answer=ok&m=" + marker), "kind=key&name=" + marker);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 200u);
    // The closing line break belongs to the body and must survive.
    EXPECT_EQ(answer.body, "<response code=\"0\" message=\"loopback\"/>\n");
    const auto lines = server().requests(marker);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"method\": \"POST\""));
    // The server logs form fields as parsed lists, so this shows that the text arrived as a form
    // and not just as raw bytes.
    EXPECT_TRUE(contains(lines[0], "\"name\": [\"" + marker + "\"]")) << lines[0];
}

TEST_F(HttpsEngine, LongAnswerAndEmptyAnswer) {
    // libcurl hands over at most 16 KiB per write callback by default, so 300000 bytes need at
    // least 19 calls. The full comparison shows that the buffer grows without losing or repeating
    // a piece.
    const Answer big = get(context.ctx(), good("/doc/big?size=300000"), server().trustFile());
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.body, std::string(300000, 'k'));
    const Answer empty = get(context.ctx(), good("/doc/e?body="), server().trustFile());
    // An empty body is a success; only the status and the HTTP code tell it apart from a failed
    // exchange.
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.http, 200u);
    EXPECT_EQ(empty.body, "");
}

TEST_F(HttpsEngine, HttpStatusIsTheCallersToJudge) {
    const Answer answer = get(context.ctx(), good("/status/503"), server().trustFile());
    // Status 0 says only that the exchange completed. Callers must look at the HTTP code as well,
    // since a 503 does not become an error here.
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.http, 503u);
}

TEST_F(HttpsEngine, UnauthorisedParameterGetSendsNoCredentials) {
    const std::string marker = KeyServer::unique("param401");
    const Answer answer = get(context.ctx(), good("/auth401/" + marker), server().trustFile());
    // Unlike the 503 above, a 401 is turned into an error status.
    EXPECT_EQ(answer.status, ZK_ERROR_AUTHORIZATION_DENIED);
    const auto lines = server().requests(marker);
    // A single request shows that the engine did not answer the 401 with a second try.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "\"authorization\": null"));
}

TEST(HttpsEngineMemory, WriteCallbackRunsOutOfMemory) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready());
    // libcurl allocates from the first context's table; the exchange's body
    // from the counting table of the second.
    TestContext first;
    // Must come before the counted context is used, so that libcurl is already bound to the first
    // table and the failures hit only the exchange's own allocations.
    ASSERT_EQ(CorxCurlGlobalInit(first.ctx()), 0);
    {
        // Clears the counters before the second context allocates, so the balance checked at the
        // end covers its whole life.
        qbr::test::countingMemory().reset();
        TestContext counted(true, qbr::test::countingMemoryImpl);
        auto &state = qbr::test::countingMemory();
        // Each allocation of the exchange fails in turn: every run answers
        // the body or ZK_ERROR_MEMORY, and some run fails in the callback.
        bool sawCallback = false;
        // Stops as soon as a failure inside the callback has been seen; 40 is the upper limit of
        // the search.
        for (long k = 1; k <= 40 && !sawCallback; ++k) {
            // failAt is an absolute call number, so k is added to the calls made so far. After 12
            // allocations, k = 3 makes the 15th fail.
            state.failAt = state.mallocCalls + k;
            const Answer answer =
                get(counted.ctx(), server.url("localhost", "good", "/doc/big?size=2000000"), server.trustFile());
            // Switched off at once, so that reading the entries and the next round's preparations
            // are not hit.
            state.failAt = -1;
            // A run can still succeed when the chosen allocation was not reached or not needed.
            // Its body must then be complete, and the search goes on.
            if (answer.status == 0) {
                EXPECT_EQ(answer.body.size(), 2000000u);
                continue;
            }
            EXPECT_EQ(answer.status, ZK_ERROR_MEMORY) << k;
            EXPECT_TRUE(answer.body.empty());
            for (const auto &entry : counted.lastEntries())
                sawCallback = sawCallback || std::strcmp(entry.functionName, "WriteMemoryCallback") == 0;
        }
        // Without this check the test would pass even if the callback's own failure path had never
        // run.
        EXPECT_TRUE(sawCallback);
    }
    // Checked after the inner scope has destroyed the counted context, so its own blocks are gone
    // and anything left was leaked by one of the exchanges.
    EXPECT_EQ(qbr::test::countingMemory().live, 0);
    // Balances the init at the top, and comes while the first context, whose table libcurl uses,
    // still exists.
    CorxCurlGlobalCleanup(first.ctx());
}

TEST(HttpsEngineStubs, BrowserActivationIsUnimplemented) {
    TestContext context;
    // These entry points are present but only report that they are not implemented.
    EXPECT_EQ(mDoActivateURL(context.ctx(), "https://localhost/activate"), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(mQyRegisterWithBrowser(context.ctx()), ZK_ERROR_UNIMPLEMENTED);
    // The collector reports that a user name and password are needed, even with all its optional
    // pointers null, so a caller without a collector of its own gets a clear status.
    EXPECT_EQ(CorxUserPassCollectorError(context.ctx(), nullptr, nullptr, ZK_COLLECT_CREDENTIALS, nullptr, nullptr,
                                         nullptr, nullptr),
              ZK_ERROR_NEED_USERNAME_PASSWORD);
}

} // namespace
