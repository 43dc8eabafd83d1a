// ZkDownloadKeysAndCertXMLAlloc over a scripted HTTP engine: the request it
// hands the engine (a key request {16, 4} naming the decoded identity, the
// form body of the key-request document, the address, the trust store and
// time-out, no extra header), what it makes of each answer (a table), and
// that no block outlives the call on any path (counting memory, each
// allocation made to fail in turn).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe_server.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace ibe_server_download_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;

// What the scripted engine answers and what it saw.
struct Script {
    // The first four fields are the answer and are set before a call. The rest are written by
    // scriptedHttp and describe the latest call, save calls, which adds up until the whole script
    // is replaced.
    int engineStatus = 0;
    std::uint32_t httpStatus = 200;
    std::string body;
    bool withBody = true;
    int calls = 0;
    std::uint32_t kind = 0;
    std::uint32_t use = 0;
    bool identityGiven = false;
    std::string requestBody;
    std::string url;
    std::string trustStore;
    std::uint32_t timeoutMs = 0;
    bool extraHeader = false;
};

// The engine is a plain function, so test and engine meet in this one global. SetUp and each row
// of the answer table replace it whole, which keeps one case's observations out of the next.
Script script;

int scriptedHttp(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *,
                 const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader) {
    // Everything seen is recorded before the answer is made, so a call that ends in an error still
    // counts. Strings are copied because the pointers are the caller's and need not outlive the
    // call.
    ++script.calls;
    script.kind = method->kind;
    script.use = method->use;
    const auto *request = static_cast<const CorxHttpRequest *>(method->pointer);
    // A missing request or identity is noted here rather than followed, so it shows up as a failed
    // expectation and not as a crash.
    script.identityGiven = request != nullptr && request->identity != nullptr;
    script.requestBody = request != nullptr && request->body != nullptr ? request->body : "";
    script.url = url;
    script.trustStore = trustStore != nullptr ? trustStore : "";
    script.timeoutMs = timeoutMs;
    script.extraHeader = extraHeader != nullptr;
    *httpStatus = script.httpStatus;
    // The body is handed over even when engineStatus is an error, so the table can also ask what
    // becomes of a body that arrives with a failure. Without one, *body is left as the caller set
    // it.
    if (script.withBody) {
        ZkMemoryCtx *memory = method->transport->header.libCtx->memory;
        // The block comes from the library context's own memory, because the test later releases
        // the response with ZkFree and the counting memory must see it. "<ok/>" has 5 characters
        // and takes 6 bytes with its terminator.
        auto *text = static_cast<char *>(
            qbr::tableAlloc(memory, std::uint32_t(script.body.size() + 1), ZK_MEM_FLAG_NONE, "scriptedHttp", 1));
        if (text == nullptr)
            return ZK_ERROR_MEMORY;
        std::memcpy(text, script.body.c_str(), script.body.size() + 1);
        *body = text;
    }
    return script.engineStatus;
}

char kTrust[] = "file:trust.pem";
// The record holds a header, yet the first test expects the engine to be passed none for a key
// download. With a null here that expectation would prove nothing.
char kHeader[] = "X-Tenant: relay";
ZkHttpsProviderCtx scriptedRecord{kHeader, 0, kTrust, nullptr, 0, 0, scriptedHttp, nullptr};

// Called back by ZkCreateTransportCtx to fill in the new transport. The time-out 4321 differs from
// the values the tests pass, so its arrival at the engine shows that the transport's own setting
// was taken.
int scriptedTransport(ZkTransportCtx **transport, void *, ZkU32) {
    (*transport)->flags = ZK_TRANSPORT_FLAG_HTTPS;
    (*transport)->timeoutMs = 4321;
    (*transport)->providerCtx = &scriptedRecord;
    return 0;
}

Bytes dataFile(const std::string &name) { return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/" + name); }

class IbeServerDownload : public ::testing::Test {
protected:
    explicit IbeServerDownload(ZkMemoryImpl memory = ZkMemoryImplDefault, bool errors = true) : tc(errors, memory) {}
    void SetUp() override {
        script = Script{};
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkCreateTransportCtx(tc.ctx(), scriptedTransport, nullptr, &transport), 0);
        identity = dataFile("ibe_server/id_email.der");
        ASSERT_FALSE(identity.empty());
    }
    // Runs while tc is still alive, as members are destroyed only after TearDown, so both contexts
    // go before the library context they were created on.
    void TearDown() override {
        transport->providerCtx = nullptr; // the record is the test's
        ZkDestroyTransportCtx(&transport);
        ZkDestroyMpIntCtx(&mp);
    }
    int download(ZkU32 timeoutMs = 0, const ZkItem *pkcs10 = nullptr) {
        ZkItem item{identity.data(), ZkU32(identity.size())};
        // A value that no expected answer has: a length of 0 after a failure then proves that the
        // call wrote it.
        length = 99;
        return ZkDownloadKeysAndCertXMLAlloc(tc.ctx(), transport, mp, timeoutMs, "https://keys.acme/v1/enroll", &item,
                                             pkcs10, &response, &length);
    }

    qbr::test::TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ZkTransportCtx *transport = nullptr;
    Bytes identity;
    // Owned by the test after a successful download. It must be released with ZkFree, which also
    // sets it back to null, before the next download overwrites it.
    char *response = nullptr;
    ZkU32 length = 0;
};

TEST_F(IbeServerDownload, HandsTheEngineAKeyRequestForTheIdentity) {
    script.body = "<qx:response code=\"0\"/>";
    ASSERT_EQ(download(), 0);
    ASSERT_EQ(script.calls, 1);
    EXPECT_EQ(script.kind, 16u);
    EXPECT_EQ(script.use, 4u);
    EXPECT_TRUE(script.identityGiven) << "the engine's credential rule needs the identity";
    EXPECT_EQ(script.url, "https://keys.acme/v1/enroll");
    EXPECT_EQ(script.trustStore, kTrust);
    EXPECT_EQ(script.timeoutMs, 4321u) << "0 takes the transport's time-out";
    EXPECT_FALSE(script.extraHeader);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(script.requestBody.rfind("request=", 0), 0u) << script.requestBody;
    EXPECT_EQ(std::string(response), script.body);
    // The length leaves out the terminator, though the comparison above relies on there being one.
    EXPECT_EQ(length, script.body.size());
    ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
    EXPECT_EQ(response, nullptr);

    ASSERT_EQ(download(1500), 0);
    EXPECT_EQ(script.timeoutMs, 1500u);
    ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
}

TEST_F(IbeServerDownload, TableOfEngineAnswers) {
    // The columns are engine status, HTTP status, body ("-" for none) and the status expected from
    // the download.
    const auto cases = qbr::test::readDataFile("ibe_server/download_statuses.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto &line : cases) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        script = Script{};
        script.engineStatus = std::stoi(line.fields[0]);
        script.httpStatus = std::uint32_t(std::stoul(line.fields[1]));
        script.withBody = line.fields[2] != "-";
        script.body = script.withBody ? line.fields[2] : "";
        const int expected = std::stoi(line.fields[3]);
        EXPECT_EQ(download(), expected);
        EXPECT_EQ(script.calls, 1);
        if (expected == 0) {
            ASSERT_NE(response, nullptr);
            EXPECT_EQ(std::string(response), script.body);
            EXPECT_EQ(length, script.body.size());
            ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
        } else {
            EXPECT_EQ(response, nullptr);
            EXPECT_EQ(length, 0u);
        }
    }
}

// A PKCS#10 request that does not decode exactly (trailing bytes included)
// stops the call before the engine is asked.
TEST_F(IbeServerDownload, AnUndecodableRequestSendsNothing) {
    // The first is a whole INTEGER where a request should be, the second has the right outer tag
    // but the wrong content. In the third, 0x82 announces two length octets and only one follows.
    const struct {
        const char *what;
        Bytes der;
    } cases[] = {
        {"an INTEGER", {0x02, 0x01, 0x01}},
        {"a SEQUENCE of one INTEGER", {0x30, 0x03, 0x02, 0x01, 0x01}},
        {"a cut header", {0x30, 0x82, 0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZkItem item{const_cast<unsigned char *>(c.der.data()), ZkU32(c.der.size())};
        EXPECT_EQ(download(0, &item), ZK_ERROR_INVALID_ENCODING);
        EXPECT_EQ(response, nullptr);
    }
    EXPECT_EQ(script.calls, 0);
    // An empty item is no request.
    ZkItem empty{nullptr, 0};
    script.body = "<ok/>";
    EXPECT_EQ(download(0, &empty), 0);
    ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
}

// scriptedHttp allocates through the same library context, so the live count covers the engine's
// body as well as the library's own blocks.
class IbeServerDownloadMemory : public IbeServerDownload {
protected:
    IbeServerDownloadMemory() : IbeServerDownload(qbr::test::countingMemoryImpl, false) {}
};

// Each allocation of a call made to fail in turn: the call fails (or, when
// the allocation was the engine's own, hands on its 3), hands out nothing
// and leaves no block behind.
TEST_F(IbeServerDownloadMemory, AnAllocationFailureLeavesNothing) {
    auto &memory = qbr::test::countingMemory();
    script.body = "<qx:response code=\"0\"/>";
    // Taken after SetUp, so the blocks of the fixture's contexts are part of it. The clean run
    // that follows shows that a successful call returns to this count before failures are tried.
    const long baseline = memory.live.load();
    ASSERT_EQ(download(), 0);
    ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
    ASSERT_EQ(memory.live.load(), baseline);
    int failures = 0;
    for (long at = 1; at < 400; ++at) {
        // The count runs on between calls, so the target is relative: with 50 allocations made so
        // far, at = 1 fails number 51.
        memory.failAt = memory.mallocCalls.load() + at;
        const int status = download();
        memory.failAt = -1;
        // Success means that the call needed fewer than at allocations, so each one has had its
        // turn. The 400 is only a ceiling for the loop.
        if (status == 0) {
            ZkFree(tc.ctx(), reinterpret_cast<void **>(&response));
            EXPECT_EQ(memory.live.load(), baseline);
            break;
        }
        ++failures;
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << at;
        EXPECT_EQ(response, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(memory.live.load(), baseline) << "allocation " << at;
    }
    // Guards against a loop that ends at once because no failure was ever injected.
    EXPECT_GT(failures, 3);
}

} // namespace

} // namespace ibe_server_download_test
