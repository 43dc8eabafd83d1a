// The key-server exchange over the real HTTPS engine of an HTTPS transport,
// against the loopback key server (tests/keyserver, started by the ctest
// fixture): the server's decoded form body is the request document, the
// trace of a tracing transport gets the exchange, and the server's answer
// is judged by the answer reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/test_context.h"

namespace {

using qbr::test::KeyServer;

TEST(KeyRequestLoopback, TheServerReadsTheDocumentAndTheReaderJudgesItsAnswer) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    const std::string trust = server.trustFile();
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport), 0);
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);

    qyServerObject *object = nullptr;
    ASSERT_EQ(mQyServerCreateObject(ctx, record->doHttp, record->extraHeader, record->trustStore,
                                    transport->timeoutMs, &object),
              0);
    const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
    const std::string marker = KeyServer::unique("loopback-token");
    const char *tokens[] = {marker.c_str()};
    const std::vector<unsigned char> identity{0x30, 0x03, 0x02, 0x01, 0x01};
    object->request.keyServerHost = host.c_str();
    object->request.clientVersion = "TKCOM/5.2.4";
    object->request.tokens = tokens;
    object->request.tokenCount = 1;
    object->request.identity = identity.data();
    object->request.identityLength = static_cast<std::uint32_t>(identity.size());

    // The document the server is to decode: the form value of the body.
    char *body = nullptr;
    ASSERT_EQ(qyFormServerRequest(ctx, &object->request, nullptr, nullptr, &body), 0);
    std::string value = std::string(body).substr(8);
    qbr::wipeFree(ctx->memory, body);
    for (std::size_t at; (at = value.find("%2B")) != std::string::npos;)
        value.replace(at, 3, "+");
    for (std::size_t at; (at = value.find("%3D")) != std::string::npos;)
        value.replace(at, 3, "=");

    // The server's own answer is no key-server answer document of this
    // library (its root is not qx:response): the reader refuses it.
    EXPECT_EQ(mQyServerRequest(object, nullptr, nullptr, transport, 0x21), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(object->answerCode, 200);
    const std::vector<std::string> seen = server.requests(value);
    ASSERT_EQ(seen.size(), 1u) << "one POST whose decoded request field is the document";
    EXPECT_NE(seen[0].find("\"path\": \"/v1/enroll\""), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("\"method\": \"POST\""), std::string::npos) << seen[0];

    // The trace holds the exchange: its kind, URL and HTTP status.
    void *out = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &out), 0);
    const auto *trace = static_cast<const ZkDownloadTrace *>(out);
    ASSERT_EQ(trace->count, 1u);
    EXPECT_EQ(trace->entries[0].kind, 0x21u);
    EXPECT_EQ(trace->entries[0].httpStatus, 200u);
    EXPECT_EQ(std::string(trace->entries[0].text1), "https://" + host + "/v1/enroll");

    mQyServerDestroyObject(&object);
    ZkDestroyTransportCtx(&transport);
}

} // namespace
