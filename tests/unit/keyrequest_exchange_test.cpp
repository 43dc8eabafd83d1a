// Tests of the key-server exchange (mQyServerRequest) over a scripted HTTP
// engine: what the engine is handed (method {16, 4}, the form body, the
// enrolment URL, trust store, time-out, header), the HTTP statuses and
// engine failures, the answer codes' statuses, what the answer record
// keeps, the key form, and the download trace (whose failure never changes
// the result).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "quiblumo/quiblumo.h"
#include "support/test_context.h"

namespace keyrequest_exchange_test { // file-local names, distinct in a unity build
namespace {

// The script of the test engine and what it saw.
struct Script {
    // The engine takes the answer block from this context, the same one the exchange object is
    // created with in SetUp.
    ZkLibCtx *ctx = nullptr;
    // What the engine itself returns. Any value but 0 is an engine failure, and then neither
    // httpStatus nor answer is delivered.
    int status = 0;
    std::uint32_t httpStatus = 200;
    std::string answer;
    bool noAnswer = false;
    // seen
    int calls = 0;
    // A copy of the descriptor, so the tests can still look at it after the engine has returned.
    // The pointer inside it is followed only during the call.
    CorxHttpMethod method{};
    const ZkIdentityObject *identity = nullptr;
    std::string body, url, trustStore, header;
    std::uint32_t timeout = 0;
};
// The engine is a plain function that ignores its untyped argument, so it finds its script here.
// SetUp must set the pointer before a request runs, and TearDown clears it.
Script *gScript = nullptr;

// Records what it was given, then plays the script. The posted form comes in through
// method->pointer, while the body parameter is purely an output for the answer. The strings are
// copied because the tests read them only after the request has returned.
int testDoHttp(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url, void *,
               const char *trustStore, std::uint32_t timeoutMs, const char *extraHeader) {
    Script &s = *gScript;
    ++s.calls;
    s.method = *method;
    const auto *request = static_cast<const CorxHttpRequest *>(method->pointer);
    s.identity = request->identity;
    s.body = request->body != nullptr ? request->body : "";
    s.url = url;
    s.trustStore = trustStore != nullptr ? trustStore : "";
    s.header = extraHeader != nullptr ? extraHeader : "";
    s.timeout = timeoutMs;
    // A failing engine leaves before touching its outputs, so the caller must do without an HTTP
    // status and an answer.
    if (s.status != 0)
        return s.status;
    *httpStatus = s.httpStatus;
    if (!s.noAnswer) {
        void *block = nullptr;
        // One byte more than the text, for the terminating zero that the copy below takes along.
        // An empty answer therefore still arrives as a one-byte block and not as NULL. The engine
        // does not free the block: it passes to the caller.
        EXPECT_EQ(ZkMalloc(s.ctx, static_cast<ZkU32>(s.answer.size() + 1), 0, &block), 0);
        auto *text = static_cast<char *>(block);
        std::memcpy(text, s.answer.c_str(), s.answer.size() + 1);
        *body = text;
    }
    return 0;
}

// What the trace callback saw, except for result, which a test sets to choose what the callback
// returns.
struct TraceSeen {
    int calls = 0;
    int result = 0;
    std::string answer, url;
    std::uint32_t kind = 0, httpStatus = 0, status = 0;
};
TraceSeen *gTrace = nullptr;

// Counts the call before anything else, so a trace that is told to fail still shows up in calls.
int testTraceAdd(ZkTransportCtx *, const char *answerText, std::uint32_t kind, const char *text1, const char *,
                 const char *, ZkIdentityObject *, std::uint32_t httpStatus, std::uint32_t status) {
    ++gTrace->calls;
    gTrace->answer = answerText != nullptr ? answerText : "";
    gTrace->kind = kind;
    gTrace->url = text1 != nullptr ? text1 : "";
    gTrace->httpStatus = httpStatus;
    gTrace->status = status;
    return gTrace->result;
}

// Turns a form body back into the request document. It starts at index 8, past "request=", undoes
// the two escapes the base64 text needs in a form value, and decodes the rest. For example
// "request=AB%2BC%3D" becomes "AB+C=" before decoding. Callers check the prefix first, as it is
// skipped here unseen.
std::string documentOfBody(ZkLibCtx *ctx, const std::string &body) {
    std::string plain;
    for (std::size_t i = 8; i < body.size(); ++i) {
        if (body.compare(i, 3, "%2B") == 0) {
            plain += '+';
            // Two here and one from the loop step over the three characters of the escape.
            i += 2;
        } else if (body.compare(i, 3, "%3D") == 0) {
            plain += '=';
            i += 2;
        } else {
            plain += body[i];
        }
    }
    unsigned char *bytes = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(qyBase64Decode(&bytes, &count, plain.c_str(), -1, ctx), 0);
    // The decoded bytes are taken by count, not up to a zero, and copied into the string before
    // the block goes back to the context.
    std::string document(reinterpret_cast<const char *>(bytes), count);
    ZkFree(ctx, reinterpret_cast<void **>(&bytes));
    return document;
}

// Fixture with one exchange object and a request that is complete, so a test changes just the part
// it is about. The script and the trace record belong to the fixture and outlive the object.
class Exchange : public ::testing::Test {
protected:
    qbr::test::TestContext tc;
    Script script;
    TraceSeen trace;
    const std::vector<unsigned char> identity{0x30, 0x03, 0x02, 0x01, 0x01};
    // A member and not a local of SetUp, because the request is given the address of this array
    // and reads it when run() is called.
    const char *tokens[1] = {"alice@example.com:example.com#1:20261215101500:T9CyFSdu8S8rPkyOysKBFJi2Vvw="};
    qyServerObject *object = nullptr;

    // Also called directly by tests that need a second object. It overwrites object, so the old
    // one must be destroyed first. It leaves script and trace as they are: settings and counters
    // carry over from one object to the next.
    void SetUp() override {
        script.ctx = tc.ctx();
        gScript = &script;
        gTrace = &trace;
        ASSERT_EQ(mQyServerCreateObject(tc.ctx(), testDoHttp, "X-Extra: 1", "dir:/etc/ssl/certs", 30000, &object), 0);
        object->request.keyServerHost = "keys.example.com:8443";
        object->request.clientVersion = "TKCOM/5.2.4";
        object->request.tokens = tokens;
        object->request.tokenCount = 1;
        object->request.keyForm = kQyKeyFormEither;
        object->request.identity = identity.data();
        object->request.identityLength = static_cast<std::uint32_t>(identity.size());
    }
    // Works after a SetUp that stopped before making an object too, since destroying through a
    // pointer to NULL is allowed.
    void TearDown() override {
        mQyServerDestroyObject(&object);
        gScript = nullptr;
        gTrace = nullptr;
    }
    // Without an argument the request has no transport and so no trace. The 0x21 is the kind that
    // the trace callback is expected to get back unchanged.
    int run(ZkTransportCtx *transport = nullptr) { return mQyServerRequest(object, nullptr, nullptr, transport, 0x21); }
};

TEST_F(Exchange, PostsTheFormBodyToTheEnrolmentUrlThroughTheEngine) {
    script.answer = "<qx:response code=\"100\" message=\"ok\"><qx:body><qx:symmetricKey>AAEC</qx:symmetricKey>"
                    "</qx:body></qx:response>";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.method.kind, kHttpMethodKeyRequest);
    EXPECT_EQ(script.method.use, kHttpUseKeyRequest);
    EXPECT_EQ(script.method.transport, nullptr);
    EXPECT_EQ(script.url, "https://keys.example.com:8443/v1/enroll");
    EXPECT_EQ(script.trustStore, "dir:/etc/ssl/certs");
    EXPECT_EQ(script.header, "X-Extra: 1");
    EXPECT_EQ(script.timeout, 30000u);
    // Has to hold before the next line, since documentOfBody drops the first eight characters
    // whatever they are.
    ASSERT_EQ(script.body.rfind("request=", 0), 0u);
    const std::string document = documentOfBody(tc.ctx(), script.body);
    // The word "either" comes from kQyKeyFormEither, set in SetUp.
    EXPECT_NE(document.find("<qx:keyRequest returnEncryptedKey=\"either\">"), std::string::npos);
    EXPECT_NE(document.find("<qx:authToken value=\"alice@example.com:example.com#1:20261215101500:"
                            "T9CyFSdu8S8rPkyOysKBFJi2Vvw=\"/>"),
              std::string::npos);
    // The five identity bytes 30 03 02 01 01 in base64, on an indented line of their own.
    EXPECT_NE(document.find("        MAMCAQE=\n"), std::string::npos);

    // The answer record: key, message, the answer text, the URL as location;
    // a plain key resets the key form.
    EXPECT_EQ(object->answerCode, 100);
    // "AAEC" is the base64 of the bytes 00 01 02, hence a length of 3 and a last byte of 2.
    ASSERT_EQ(object->answer.keyLength, 3u);
    EXPECT_EQ(object->answer.key[2], 2);
    EXPECT_EQ(std::string(object->answer.message), "ok");
    EXPECT_EQ(std::string(object->answer.answerText), script.answer);
    EXPECT_EQ(std::string(object->answer.location), "https://keys.example.com:8443/v1/enroll");
    EXPECT_EQ(object->request.keyForm, kQyKeyFormPlain);
}

// The counterpart of the plain key above: the same bytes in the encrypted element set the
// encrypted flag, and the form stays as SetUp chose it.
TEST_F(Exchange, AnEncryptedKeyLeavesTheKeyForm) {
    script.answer = "<qx:response code=\"100\"><qx:body><qx:encryptedSymmetricKey>AAEC</qx:encryptedSymmetricKey>"
                    "</qx:body></qx:response>";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(object->answer.encrypted, 1u);
    EXPECT_EQ(object->request.keyForm, kQyKeyFormEither);
}

TEST_F(Exchange, HttpStatusesEngineFailuresAndAnswerCodes) {
    struct Row {
        int engine;
        std::uint32_t http;
        const char *answer;
        int status;
        const char *location; // kept location, or NULL for none
    };
    // An HTTP status other than 200 decides before the answer is looked at: the 401 row fails
    // although its answer says code 100. With HTTP 200 the code decides, and the answer is kept
    // even for most refusals. Code 201 keeps the location named in the answer, the others keep the
    // request URL. Code 0 succeeds without a key, but code 100 without one is refused and leaves
    // nothing behind.
    const Row rows[] = {
        {0, 401, "<qx:response code=\"100\"/>", ZK_ERROR_AUTHORIZATION_DENIED, nullptr},
        {0, 500, "server error", ZK_ERROR_DOWNLOAD_FAILURE, nullptr},
        {0, 404, "", ZK_ERROR_DOWNLOAD_FAILURE, nullptr},
        {0, 302, "", ZK_ERROR_DOWNLOAD_FAILURE, nullptr},
        {ZK_ERROR_NETWORK_CONNECT, 0, "", ZK_ERROR_NETWORK_CONNECT, nullptr},
        {ZK_ERROR_CANNOT_VERIFY_CERT, 0, "", ZK_ERROR_CANNOT_VERIFY_CERT, nullptr},
        {0, 200, "<qx:response code=\"201\"><qx:body><qx:location url=\"https://keys.example.com/act\"/>"
                 "</qx:body></qx:response>",
         ZK_ERROR_ASYNC_DOWNLOAD, "https://keys.example.com/act"},
        {0, 200, "<qx:response code=\"302\"/>", ZK_ERROR_WRONG_DISTRICT, "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"304\"/>", ZK_ERROR_AUTHORIZATION_DENIED,
         "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"300\"/>", ZK_ERROR_INVALID_ENCODING, "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"-10001\"/>", ZK_ERROR_NETWORK_CONNECT,
         "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"3\"/>", ZK_ERROR_MEMORY, "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"101\"><qx:header><qx:id>AQ==</qx:id></qx:header><qx:body><qx:authToken>t"
                 "</qx:authToken></qx:body></qx:response>",
         ZK_ERROR_INVALID_INPUT, "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"0\"/>", 0, "https://keys.example.com:8443/v1/enroll"},
        {0, 200, "<qx:response code=\"100\"/>", ZK_ERROR_INVALID_INPUT, nullptr},
        {0, 200, "<html>not an answer</html>", ZK_ERROR_INVALID_INPUT, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.engine) + " " + std::to_string(row.http) + " " + row.answer);
        // A fresh object for each row, so that nothing kept from the row before can satisfy the
        // checks. The last one is left to TearDown.
        mQyServerDestroyObject(&object);
        SetUp();
        script.status = row.engine;
        script.httpStatus = row.http;
        script.answer = row.answer;
        EXPECT_EQ(run(), row.status);
        if (row.location != nullptr) {
            ASSERT_NE(object->answer.location, nullptr);
            EXPECT_EQ(std::string(object->answer.location), row.location);
            EXPECT_EQ(std::string(object->answer.answerText), row.answer);
        } else {
            // Nothing may be left in the record here, even where the engine did deliver a text, as
            // in the 500 row.
            EXPECT_EQ(object->answer.location, nullptr);
            EXPECT_EQ(object->answer.answerText, nullptr);
            EXPECT_EQ(object->answer.key, nullptr);
        }
    }
}

TEST_F(Exchange, TracedWhenTheTransportTracesAndATraceFailureChangesNothing) {
    // Zeroed apart from the callback, which is what makes the exchange trace.
    ZkTransportCtx transport{};
    transport.traceAdd = testTraceAdd;
    script.answer = "<qx:response code=\"100\"><qx:body><qx:symmetricKey>AAEC</qx:symmetricKey></qx:body>"
                    "</qx:response>";
    ASSERT_EQ(run(&transport), 0);
    // The engine is handed the caller's transport inside the method descriptor; in the untraced
    // request above that field is NULL.
    EXPECT_EQ(script.method.transport, &transport);
    EXPECT_EQ(trace.calls, 1);
    EXPECT_EQ(trace.kind, 0x21u);
    EXPECT_EQ(trace.url, "https://keys.example.com:8443/v1/enroll");
    EXPECT_EQ(trace.httpStatus, 200u);
    EXPECT_EQ(trace.status, 0u);
    // The trace receives the answer text as it came from the engine.
    EXPECT_EQ(trace.answer, script.answer);

    // A failing trace: the same result, for a success and for a failure.
    trace.result = ZK_ERROR_MEMORY;
    // The answer is still scripted from the first request. The trace count runs on too, so it
    // reads 2 and then 3 below.
    mQyServerDestroyObject(&object);
    SetUp();
    ASSERT_EQ(run(&transport), 0);
    EXPECT_EQ(object->answer.keyLength, 3u);
    EXPECT_EQ(trace.calls, 2);
    mQyServerDestroyObject(&object);
    SetUp();
    script.status = ZK_ERROR_TIMEOUT;
    // An engine failure is traced as well, and the caller gets the engine's status, not the
    // ZK_ERROR_MEMORY returned by the trace.
    EXPECT_EQ(run(&transport), ZK_ERROR_TIMEOUT);
    EXPECT_EQ(trace.calls, 3);
    EXPECT_EQ(trace.status, static_cast<std::uint32_t>(ZK_ERROR_TIMEOUT));
}

TEST_F(Exchange, ABodyThatCannotBeBuiltSendsNothing) {
    // The token count stays 1, so the request claims a token whose pointer is NULL.
    const char *bad[] = {nullptr};
    object->request.tokens = bad;
    EXPECT_EQ(run(), ZK_ERROR_NULL_ARG);
    // The body is built before the engine is called, so a bad token ends the request with no
    // network traffic.
    EXPECT_EQ(script.calls, 0);
}

TEST(ExchangeObject, CreateAndDestroy) {
    qbr::test::TestContext tc;
    qyServerObject *object = nullptr;
    // An object without an engine is refused, and the out pointer stays NULL.
    EXPECT_EQ(mQyServerCreateObject(tc.ctx(), nullptr, nullptr, nullptr, 0, &object), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(object, nullptr);
    // Destroying accepts both a pointer to NULL and NULL itself, so callers can clean up without
    // checking.
    mQyServerDestroyObject(&object);
    mQyServerDestroyObject(nullptr);
}

TEST(ExchangeObject, KeyFormOfADistrict) {
    // Neither 7 nor 9 is a result expected below, so a changed value proves that the function
    // wrote it.
    std::uint32_t form = 7;
    std::uint32_t index = 9;
    EXPECT_EQ(mQyServerIsEncryptedKey(nullptr, "example.com#1", &form, &index), 0);
    EXPECT_EQ(index, 0u);
    ZkTransportCtx transport{};
    ZkHttpsProviderCtx record{};
    transport.providerCtx = &record;
    form = 7;
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "example.com#1", &form, &index), 0);
    EXPECT_EQ(form, kQyKeyFormPlain) << "a client transport asks for plain keys";
    // The pattern field is a plain char pointer, hence the cast. The literals must not be written
    // through it.
    const auto entry = [](const char *pattern) {
        CorxEncryptedKeyDistrict e{};
        e.districtPattern = const_cast<char *>(pattern);
        return e;
    };
    // The order matters: the entry without a number stands before the exact one. Index 2 for
    // "example.com#1" therefore shows that an exact match beats an earlier, more general one.
    CorxEncryptedKeyDistrict entries[3] = {entry("other.com#1"), entry("example.com"), entry("example.com#1")};
    record.encryptedKeyDistricts = entries;
    record.encryptedKeyDistrictCount = 3;
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "example.com#1", &form, &index), 0);
    EXPECT_EQ(form, kQyKeyFormEncrypted);
    EXPECT_EQ(index, 2u) << "an exact entry wins at once";
    // No entry equals "example.com#7". Cut at its last '#' it gives "example.com", which is entry
    // 1.
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "example.com#7", &form, &index), 0);
    EXPECT_EQ(form, kQyKeyFormEncrypted);
    EXPECT_EQ(index, 1u) << "the entry of the part before the last '#'";
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "none.org#1", &form, &index), 0);
    EXPECT_EQ(form, kQyKeyFormPlain);
    // Index 0 is also the index of a real entry, so it means "no entry" only together with the
    // plain form.
    EXPECT_EQ(index, 0u);
    // With this set, a district that matches no entry gets the either form where it got plain just
    // before.
    record.acceptAllEncryptedKeys = 1;
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "none.org#1", &form, &index), 0);
    EXPECT_EQ(form, kQyKeyFormEither);
    transport.flags = ZK_TRANSPORT_FLAG_LOCAL_TEST;
    // Another marker value. The record still accepts all encrypted keys, so an untouched 5 shows
    // that the transport flag is looked at before the record has a say.
    form = 5;
    EXPECT_EQ(mQyServerIsEncryptedKey(&transport, "none.org#1", &form, &index), 0);
    EXPECT_EQ(form, 5u) << "the local test transport leaves the form";
}

} // namespace
} // namespace keyrequest_exchange_test
