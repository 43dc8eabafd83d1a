// Tests of the answer reader (qyParseServerResponse) as a table of answers
// (tests/data/keyrequest/answer_cases.txt: codes with and without their
// element, encrypted keys, repeats, bad location, long message, malformed
// codes), of what a failure leaves in the record and in the error record,
// and of the common name of certificates made by `openssl req -x509`
// (PrintableString, UTF8String, several RDNs, none), also through
// ZkCertParamSubjectCommonName.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "quiblumo/quiblumo.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace keyrequest_answer_test { // file-local names, distinct in a unity build
namespace {

using Case = std::vector<std::pair<std::string, std::string>>;

// Cases are blocks of lines parted by blank lines, and each line is a field name, a space and the
// rest as its value. The first entry put into a case is "line", the number of its first field line
// counted from 1, so a failure can be traced to its place in the file. A file that cannot be
// opened is reported and gives no cases; the caller has to notice the empty list itself.
std::vector<Case> readCases(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/keyrequest/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<Case> cases;
    Case current;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Tested before the blank-line check and after the count, so a remark inside a block
        // neither ends the case nor shifts the line numbers.
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            // Several blank lines in a row end one case and add no empty ones.
            if (!current.empty())
                cases.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is emptied before the next case
            // is gathered.
            current.clear();
            continue;
        }
        if (current.empty())
            current.emplace_back("line", std::to_string(number));
        // "message not found" gives the name "message" and the value "not found". Without a space,
        // substr(0, npos) takes the whole line as the name and the value is empty.
        const std::size_t space = line.find(' ');
        current.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    // The last case may end at the end of the file, with no blank line after it.
    if (!current.empty())
        cases.push_back(std::move(current));
    return cases;
}

// The first field of that name wins. A field that is present with no value gives "", not the
// fallback, which stands for an absent field alone.
std::string field(const Case &c, const std::string &name, const std::string &otherwise = "") {
    for (const auto &[key, value] : c)
        if (key == name)
            return value;
    return otherwise;
}

// Turns the status names used in the case file into numbers. A name outside this list fails the
// test, so a misspelt row is reported and not just compared with -1.
int statusNamed(const std::string &name) {
    if (name == "ZK_ERROR_NONE")
        return 0;
    if (name == "ZK_ERROR_INVALID_INPUT")
        return ZK_ERROR_INVALID_INPUT;
    if (name == "ZK_ERROR_INVALID_ENCODING")
        return ZK_ERROR_INVALID_ENCODING;
    ADD_FAILURE() << "unknown status name " << name;
    return -1;
}

// Lower-case hex, high nibble first: the byte 0xA5 gives "a5". With a count of 0 the pointer is
// not read, so a null identity or key gives "".
std::string hexOf(const std::uint8_t *bytes, std::uint32_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A self-signed certificate made by `openssl req -x509` (DER); extra holds
// further options.  string_mask default writes PrintableString where the
// text allows it.
std::vector<unsigned char> opensslCert(const std::string &subject, const std::string &extra = "",
                                       const std::string &mask = "default") {
    // A config of its own makes the string type depend on mask and not on the machine's openssl
    // settings. The [dn] section stays empty because the subject comes from -subj.
    qbr::test::TempFile config;
    const std::string cnf = "[req]\ndistinguished_name=dn\nstring_mask=" + mask + "\n[dn]\n";
    EXPECT_TRUE(qbr::test::writeFile(config.path(), std::vector<unsigned char>(cnf.begin(), cnf.end())));
    qbr::test::TempFile der;
    // The subject stands in single quotes for the shell, so it must not hold one itself. The
    // private key is thrown away, since the tests read the certificate alone. Error output is
    // dropped too, so a failed command shows up as missing DER, which the common-name test checks
    // for.
    qbr::test::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null "
                          "-config " + config.path() + " -subj '" + subject + "' " + extra +
                          " -outform DER -out " + der.path() + " 2>/dev/null");
    return qbr::test::readFile(der.path());
}

std::string base64Of(ZkLibCtx *ctx, const std::vector<unsigned char> &bytes) {
    char *text = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(qyBase64Encode(&text, &length, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, ctx), 0);
    // The text is copied before the block is released; after a failed encoding the null pointer
    // becomes "".
    std::string out = text == nullptr ? "" : text;
    ZkFree(ctx, reinterpret_cast<void **>(&text));
    return out;
}

// The state a failed parse has to leave: no pointer for a caller to release or use, and lengths
// that agree with the null pointers. The message is an array inside the record, so it is tested by
// its first character.
void expectEmpty(const qyServerAnswerRecord &answer) {
    EXPECT_EQ(answer.identity, nullptr);
    EXPECT_EQ(answer.identityLength, 0u);
    EXPECT_EQ(answer.token, nullptr);
    EXPECT_EQ(answer.key, nullptr);
    EXPECT_EQ(answer.keyLength, 0u);
    EXPECT_EQ(answer.encrypted, 0u);
    EXPECT_EQ(answer.location, nullptr);
    EXPECT_EQ(answer.certificate, nullptr);
    EXPECT_EQ(answer.message[0], '\0');
}

// Each case parses its document into a record that already holds an answer, then compares the code
// and the record's fields with the table. Fields left out of a case are expected to be empty or 0,
// so a row need name just what differs.
TEST(KeyServerAnswer, Table) {
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    std::string certBase64;
    // One certificate serves the whole table. Without the openssl command the string stays empty,
    // and the cases that need it are passed over below.
    if (qbr::test::opensslAvailable())
        certBase64 = base64Of(ctx, opensslCert("/CN=keys.example.com"));
    int count = 0;
    for (const Case &c : readCases("answer_cases.txt")) {
        SCOPED_TRACE("answer_cases.txt line " + field(c, "line"));
        std::string doc = field(c, "doc");
        if (const std::size_t at = doc.find("@CERT@"); at != std::string::npos) {
            if (certBase64.empty())
                continue;
            // 6 is the length of "@CERT@".
            doc.replace(at, 6, certBase64);
        }
        // Counted after the skip, so the total holds the cases that really ran.
        ++count;
        // A record holding an earlier answer: the reader starts it afresh.
        qyServerAnswerRecord answer{};
        // A value no answer here is expected to give. The parse below reads code 101, and a case
        // without a code field then expects 0, so a code left over from either step is noticed.
        std::int32_t code = 12345;
        ASSERT_EQ(qyParseServerResponse(&code, &answer,
                                        "<qx:response code=\"101\" message=\"old\"><qx:header><qx:id>AQ==</qx:id>"
                                        "</qx:header><qx:body><qx:authToken>old</qx:authToken><qx:encryptedSymmetricKey>"
                                        "AQ==</qx:encryptedSymmetricKey><qx:location url=\"old\"/></qx:body>"
                                        "</qx:response>",
                                        ctx),
                  0);
        const int expected = statusNamed(field(c, "status", "ZK_ERROR_NONE"));
        // The record is not cleared between the two calls: values such as the token "old" must be
        // gone after this one, even when it fails.
        EXPECT_EQ(qyParseServerResponse(&code, &answer, doc.c_str(), ctx), expected);
        EXPECT_EQ(code, std::stoi(field(c, "code", "0")));
        EXPECT_EQ(hexOf(answer.identity, answer.identityLength), field(c, "identity"));
        // A null token and an empty one both compare as "", which lets the table leave the field
        // out.
        EXPECT_EQ(answer.token == nullptr ? "" : answer.token, field(c, "token"));
        EXPECT_EQ(hexOf(answer.key, answer.keyLength), field(c, "key"));
        EXPECT_EQ(answer.encrypted, static_cast<std::uint32_t>(std::stoul(field(c, "encrypted", "0"))));
        EXPECT_EQ(answer.location == nullptr ? "" : answer.location, field(c, "location"));
        EXPECT_EQ(std::string(answer.message), field(c, "message"));
        EXPECT_EQ(answer.certificate != nullptr, field(c, "cert") == "yes");
        if (expected != 0)
            expectEmpty(answer);
        // Run after failures too, so clearing is also exercised on a record that is already empty.
        qyClearServerAnswer(ctx, &answer);
    }
    // Guards against a missing or shortened case file, with which the loop would pass without
    // testing much.
    EXPECT_GT(count, 40);
}

TEST(KeyServerAnswer, AFailureRecordsTheAnswerWithKeysAndTokensBlanked) {
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    // The second answer has a space before the closing bracket of the key's tag and repeats the
    // token in an attribute, so blanking cannot rely on one exact spelling. The last two have a
    // code that is not a number, and the fourth also breaks off inside the key element, so
    // blanking has to work on text that is not well-formed XML.
    const char *answers[] = {
        "<qx:response code=\"100\"><qx:body><qx:symmetricKey>U0VDUkVUS0VZ</qx:symmetricKey>"
        "<qx:authToken>SECRETTOKEN</qx:authToken><qx:location/></qx:body></qx:response>",
        "<qx:response code=\"100\"><qx:body><qx:encryptedPrivateKey >U0VDUkVUS0VZ</qx:encryptedPrivateKey>"
        "<qx:authToken x=\"SECRETTOKEN\">SECRETTOKEN</qx:authToken><qx:location/></qx:body></qx:response>",
        "<qx:response code=\"abc\"><qx:body><qx:privateKey>U0VDUkVUS0VZ</qx:privateKey></qx:body></qx:response>",
        "<qx:response code=\"1x\"><qx:body><qx:symmetricKey>U0VDUkVUS0VZ<broken",
    };
    for (const char *text : answers) {
        SCOPED_TRACE(text);
        qyServerAnswerRecord answer{};
        std::int32_t code = 0;
        EXPECT_NE(qyParseServerResponse(&code, &answer, text, ctx), 0);
        expectEmpty(answer);
        // Without this check the test would also pass if the answer were not recorded at all. One
        // entry holding it is enough.
        bool attached = false;
        for (const ZkErrorStackEntry &entry : tc.lastEntries()) {
            const std::string description = entry.description == nullptr ? "" : entry.description;
            EXPECT_EQ(description.find("U0VDUkVUS0VZ"), std::string::npos) << description;
            EXPECT_EQ(description.find("SECRETTOKEN"), std::string::npos) << description;
            attached = attached || description.find("answer: <qx:response") != std::string::npos;
        }
        EXPECT_TRUE(attached) << "the answer is attached";
    }
}

TEST(KeyServerAnswer, MessageReaderForTheTrace) {
    qbr::test::TestContext tc;
    // Room for seven characters and the closing NUL, so "hello world" is cut to "hello w" and
    // still counts as found (1). An empty message, another root element and text that is not XML
    // give 0.
    char message[8];
    EXPECT_EQ(qyReadServerMessage(tc.ctx(), "<qx:response code=\"1\" message=\"hello world\"/>", message,
                                  sizeof message),
              1);
    EXPECT_EQ(std::string(message), "hello w");
    EXPECT_EQ(qyReadServerMessage(tc.ctx(), "<qx:response code=\"1\" message=\"\"/>", message, sizeof message), 0);
    EXPECT_EQ(qyReadServerMessage(tc.ctx(), "<other message=\"x\"/>", message, sizeof message), 0);
    EXPECT_EQ(qyReadServerMessage(tc.ctx(), "not xml", message, sizeof message), 0);
}

// Reading an answer and judging its code are separate steps: the table test parses an answer with
// code 101 successfully, while here 101 maps to ZK_ERROR_INVALID_INPUT, as do the other unlisted
// values tried, -1 and INT32_MAX among them.
TEST(KeyServerAnswer, AnswerCodesToStatuses) {
    const std::pair<std::int32_t, int> table[] = {
        {0, 0},
        {100, 0},
        {3, ZK_ERROR_MEMORY},
        {201, ZK_ERROR_ASYNC_DOWNLOAD},
        {300, ZK_ERROR_INVALID_ENCODING},
        {301, ZK_ERROR_INVALID_ENCODING},
        {303, ZK_ERROR_INVALID_ENCODING},
        {-10002, ZK_ERROR_INVALID_ENCODING},
        {302, ZK_ERROR_WRONG_DISTRICT},
        {304, ZK_ERROR_AUTHORIZATION_DENIED},
        {-10001, ZK_ERROR_NETWORK_CONNECT},
        {101, ZK_ERROR_INVALID_INPUT},
        {200, ZK_ERROR_INVALID_INPUT},
        {-1, ZK_ERROR_INVALID_INPUT},
        {INT32_MAX, ZK_ERROR_INVALID_INPUT},
    };
    for (const auto &[code, status] : table)
        EXPECT_EQ(qyAnswerCodeStatus(code), status) << code;
}

// ---------------------------------------------------------------------------
// Common names.

struct CnCase {
    // In openssl's -subj form, /type=value for each part.
    const char *subject;
    const char *extra;
    int status;
    // Null where no name is expected; the test reads it just when status is 0.
    const char *commonName;
    // The string_mask of the openssl config; rows that leave it out get "default".
    const char *mask = "default";
};

TEST(CertificateCommonName, OfOpensslCertificates) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    // "-utf8" makes openssl read the subject as UTF-8. With "-multivalue-rdn" the plus sign puts
    // OU and CN into one RDN, so the reader has to look past the first attribute of an RDN. Where
    // there are several common names, the first in the encoded order is expected.
    const CnCase cases[] = {
        {"/CN=Alice Example", "", 0, "Alice Example"},                       // PrintableString
        {"/CN=alice@example.com", "", 0, "alice@example.com", "utf8only"},   // UTF8String
        {"/CN=Zo\xC3\xAB", "-utf8", 0, "Zo\xC3\xAB", "utf8only"},            // UTF8String
        {"/C=GB/O=Example/CN=first/CN=second", "", 0, "first"},              // several RDNs
        {"/C=GB/O=Example/OU=Keys+CN=multi/CN=later", "-multivalue-rdn", 0, "multi"},
        {"/O=No Name/OU=Keys", "", ZK_ERROR_INVALID_ENCODING, nullptr},      // none
    };
    for (const CnCase &c : cases) {
        SCOPED_TRACE(c.subject);
        const std::vector<unsigned char> der = opensslCert(c.subject, c.extra, c.mask);
        ASSERT_FALSE(der.empty());
        Asn1X509Cert *cert = nullptr;
        ASSERT_EQ(CorxDecodeX509CertCreate(ctx, der.data(), static_cast<ZkU32>(der.size()), &cert), 0);
        char *name = nullptr;
        EXPECT_EQ(qyGetCNFromCertAlloc(ctx, cert, &name), c.status);
        if (c.status == 0) {
            // Fatal, because building a string from a null pointer is undefined.
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(name), c.commonName);
            ZkFree(ctx, reinterpret_cast<void **>(&name));
        } else {
            EXPECT_EQ(name, nullptr);
        }
        // The second half decodes the same DER again, so it does not need this structure.
        Asn1X509Cert_free(cert);

        // The same through the certificate object's parameter.
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ZkCertObject *object = nullptr;
        ASSERT_EQ(ZkCreateCertObject(ctx, ZkCertImplMpCtx, mp, &object), 0);
        ZkDestroyMpIntCtx(&mp);
        ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
        ZkCertDerInfo info{coders, 2, der.data(), static_cast<ZkU32>(der.size())};
        // The status is kept and checked after the object is destroyed, so a failed set neither
        // leaks the object nor leads to a read from it.
        const int set = ZkSetCertParam(object, ZkCertParamX509Der, &info);
        if (set == 0) {
            void *out = nullptr;
            EXPECT_EQ(ZkGetCertParam(object, ZkCertParamSubjectCommonName, &out), c.status);
            if (c.status == 0) {
                const auto *item = static_cast<const ZkItem *>(out);
                // The item is bytes with a length, so the string is built from both and no closing
                // NUL is assumed.
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(item->data), item->len), c.commonName);
            }
        }
        ZkDestroyCertObject(&object);
        EXPECT_EQ(set, 0);
    }
}

} // namespace
} // namespace keyrequest_answer_test
