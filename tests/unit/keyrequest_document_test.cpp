// Tests of the key-request document and its form body: documents against
// golden files (tests/data/keyrequest/request_cases.txt and requests/:
// tokens, tags, key forms 0/1/255, PKCS#10 lines from `openssl req`),
// escaping, tag names, the form wrapping, attribute tags from a real client
// policy and the identity's request attributes (form_cases.txt), URLs and
// host names.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/ibe/district/distpending.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "quiblumo/zk_policy.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;

// One case: its fields in order ("name" -> rest of the line), repeatable.
using Case = std::vector<std::pair<std::string, std::string>>;

// Same block format as a plain list: blank lines part the cases, lines starting with '#' are
// passed over, and the first space parts name from value. Order and repeats are kept, because
// tokens and tags are written to the document in the order they are added. A file that cannot be
// opened is reported and gives an empty list.
std::vector<Case> readCases(const std::string &name) {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/keyrequest/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<Case> cases;
    Case current;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            if (!current.empty())
                cases.push_back(std::move(current));
            // The vector was moved from, so its content is unspecified until it is cleared.
            current.clear();
            continue;
        }
        const std::size_t space = line.find(' ');
        // A name without a space gets an empty value, which is how a field can be given as present
        // but blank.
        current.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
    if (!current.empty())
        cases.push_back(std::move(current));
    return cases;
}

// Returns the first match, so it suits fields that occur once. The repeatable ones (token, tag,
// attr) are read by looping over the case.
std::string field(const Case &c, const std::string &name, const std::string &otherwise = "") {
    for (const auto &[key, value] : c)
        if (key == name)
            return value;
    return otherwise;
}

// Newlines are kept, since the golden comparison is exact. A file that cannot be read gives "",
// which the golden test refuses before comparing.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A block of the context's table, released (wiped) at scope end.
struct Block {
    // Borrowed: the context must outlive the block, so tests declare the block after the context.
    ZkLibCtx *ctx;
    // Starts null and is filled through its address by the calls under test; the append functions
    // are given the same pointer again for each further line.
    char *text = nullptr;
    explicit Block(ZkLibCtx *c) : ctx(c) {}
    // Also runs when a fatal assertion leaves the test early. A Block must not be copied, since
    // both copies would release the same text.
    ~Block() { qbr::wipeFree(ctx->memory, text); }
};

std::string base64Of(ZkLibCtx *ctx, const std::vector<unsigned char> &bytes) {
    Block out(ctx);
    std::uint32_t length = 0;
    EXPECT_EQ(qyBase64Encode(&out.text, &length, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, ctx), 0);
    // The returned string is built before the destructor of out wipes the block.
    return out.text == nullptr ? "" : out.text;
}

// A PKCS#10 request made by the openssl command (DER).
std::vector<unsigned char> opensslRequest() {
    // The key is new on each call, so the DER differs from run to run; that is why the golden
    // files hold a placeholder in place of the request.
    qbr::test::TempFile der;
    qbr::test::runCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null "
                          "-subj /CN=alice@example.com/O=Example -outform DER -out " +
                          der.path() + " 2>/dev/null");
    return qbr::test::readFile(der.path());
}

// The body's document: after "request=", %2B and %3D back, then Base64.
std::string documentOfBody(ZkLibCtx *ctx, const std::string &body) {
    // Undoes the form wrapping step by step and reports anything that does not fit, so tests can
    // compare the document inside the body.
    EXPECT_EQ(body.rfind("request=", 0), 0u);
    // 8 is the length of "request=".
    std::string encoded = body.substr(8);
    // In a form body a bare plus sign means a space and an equals sign parts name from value, so
    // both have to arrive escaped.
    EXPECT_EQ(encoded.find('+'), std::string::npos);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    std::string plain;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%2B") == 0) {
            plain += '+';
            // Two more characters are passed here and the third by the loop, so "%2B" is consumed
            // whole.
            i += 2;
        } else if (encoded.compare(i, 3, "%3D") == 0) {
            plain += '=';
            i += 2;
        } else {
            // Other characters, the Base64 slash among them, stand unescaped in the body and are
            // copied.
            plain += encoded[i];
        }
    }
    unsigned char *bytes = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(qyBase64Decode(&bytes, &count, plain.c_str(), -1, ctx), 0);
    std::string document(reinterpret_cast<const char *>(bytes), count);
    ZkFree(ctx, reinterpret_cast<void **>(&bytes));
    return document;
}

// Each case gathers its token and tag lines, builds the document and compares it with a golden
// file character by character, white space included.
TEST(KeyRequestDocument, MatchesTheGoldenDocuments) {
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    const bool haveOpenssl = qbr::test::opensslAvailable();
    for (const Case &c : readCases("request_cases.txt")) {
        const std::string golden = field(c, "golden");
        SCOPED_TRACE(golden + " form " + field(c, "form"));
        std::string expected = readText(std::string(QBR_TEST_DATA_DIR) + "/keyrequest/requests/" + golden);
        ASSERT_FALSE(expected.empty());

        Block tokens(ctx);
        Block tags(ctx);
        // One pass over the fields in file order. Tokens and tags go to separate blocks, so how
        // they are mixed in the case file does not matter, but the order within each kind does.
        for (const auto &[key, value] : c) {
            if (key == "token") {
                ASSERT_EQ(qyAppendTokenLine(ctx, &tokens.text, value.c_str()), 0);
            } else if (key == "tag") {
                // The value is split once more: "brand Acme Ltd" gives the tag name "brand" and
                // the text "Acme Ltd". A tag without a second space gets empty text.
                const std::size_t space = value.find(' ');
                const std::string name = value.substr(0, space);
                const std::string text = space == std::string::npos ? "" : value.substr(space + 1);
                ASSERT_EQ(qyAppendAttrTagLine(ctx, &tags.text, name.c_str(),
                                              reinterpret_cast<const std::uint8_t *>(text.data()),
                                              static_cast<std::uint32_t>(text.size())),
                          0);
            }
        }
        std::string pkcs10;
        std::vector<unsigned char> requestDer;
        // Without the openssl command this case alone is passed over; the others still run.
        if (field(c, "pkcs10") == "yes") {
            if (!haveOpenssl)
                continue;
            requestDer = opensslRequest();
            ASSERT_FALSE(requestDer.empty());
            pkcs10 = base64Of(ctx, requestDer);
            // 8 is the length of "@PKCS10@". A golden file for such a case must hold the
            // placeholder, otherwise replace throws on the position npos.
            expected.replace(expected.find("@PKCS10@"), 8, pkcs10);
        }
        const std::string version = field(c, "version");
        const std::string identity = base64Of(ctx, qbr::test::fromHex(field(c, "identity")));
        Block document(ctx);
        // A version written as "-" and an absent PKCS#10 request are both passed as null, which
        // asks for a document without them. Token and tag text is null as well when the case has
        // no such lines.
        ASSERT_EQ(qyBuildServerRequestAlloc(ctx, static_cast<std::uint32_t>(std::stoul(field(c, "form"))),
                                            version == "-" ? nullptr : version.c_str(), tokens.text,
                                            identity.c_str(), pkcs10.empty() ? nullptr : pkcs10.c_str(), tags.text,
                                            &document.text),
                  0);
        EXPECT_EQ(std::string(document.text), expected);

        if (!requestDer.empty()) {
            // The PKCS#10 line is the request openssl made: it verifies.
            std::string line = std::string(document.text);
            // 18 is the tag's 11 characters, the newline and six spaces, so at is the first Base64
            // character. The line then runs to the next newline.
            const std::size_t at = line.find("<qx:pkcs10>\n      ") + 18;
            line = line.substr(at, line.find('\n', at) - at);
            unsigned char *bytes = nullptr;
            std::uint32_t count = 0;
            ASSERT_EQ(qyBase64Decode(&bytes, &count, line.c_str(), -1, ctx), 0);
            const std::vector<unsigned char> back(bytes, bytes + count);
            ZkFree(ctx, reinterpret_cast<void **>(&bytes));
            EXPECT_EQ(back, requestDer);
            qbr::test::TempFile file;
            ASSERT_TRUE(qbr::test::writeFile(file.path(), back));
            // The bytes are already known to be equal; openssl's check of the request's own
            // signature shows in addition that they are a usable request. 2>&1 brings its verdict
            // in whichever stream it is printed to.
            EXPECT_NE(qbr::test::runCommand("openssl req -inform DER -in " + file.path() + " -noout -verify 2>&1")
                          .find("verify OK"),
                      std::string::npos);
        }
    }
}

TEST(KeyRequestDocument, EscapesTheFiveCharactersAndCopiesTheRest) {
    qbr::test::TestContext tc;
    struct EscapeCase {
        std::string in;
        std::string out;
    };
    // Text that is already escaped is escaped again ("&amp;" becomes "&amp;amp;"), so the function
    // must be applied once to raw text. Bytes above ASCII, tabs and newlines are copied unchanged.
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"\"", "&quot;"},
        {"'", "&apos;"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"a\"b'c&d<e>f", "a&quot;b&apos;c&amp;d&lt;e&gt;f"},
        {"&amp;", "&amp;amp;"},
        {"\xC3\xA9\t\n", "\xC3\xA9\t\n"},
    };
    for (const EscapeCase &c : cases) {
        char *out = nullptr;
        ASSERT_EQ(qyStringXMLEscapeAlloc(tc.ctx(), c.in.c_str(), &out), 0);
        EXPECT_EQ(std::string(out), c.out);
        ZkU32 size = 0;
        ZkU32 flags = 0;
        tc.ctx()->memory->GetBufferInfo(out, &size, &flags);
        // The one extra byte is the closing NUL: a single quotation mark becomes the six
        // characters "&quot;" in a block of 7 bytes.
        EXPECT_EQ(size, c.out.size() + 1) << "sized exactly";
        ZkFree(tc.ctx(), reinterpret_cast<void **>(&out));
    }
    char *out = nullptr;
    EXPECT_EQ(qyStringXMLEscapeAlloc(tc.ctx(), nullptr, &out), ZK_ERROR_NULL_ARG);
}

// The accepted names start with a letter or an underscore and go on with letters, digits, '-', '.'
// or '_'. The colon is refused, as are bytes above ASCII, although XML itself allows both in
// names. The check and the append function are run on the same names, so the two cannot drift
// apart.
TEST(KeyRequestDocument, TagNamesOutsideTheXmlNameCharactersAreRefused) {
    qbr::test::TestContext tc;
    const std::pair<const char *, bool> names[] = {
        {"brand", true},   {"_x", true},        {"a1-b.c_d", true}, {"Z", true},       {"1abc", false},
        {"-a", false},     {".a", false},       {"a b", false},     {"a:b", false},    {"a<b", false},
        {"a>b", false},    {"a\"b", false},     {"a&b", false},     {"a/b", false},    {"\xC3\xA9t\xC3\xA9", false},
        {"a\tb", false},   {"a=b", false},
    };
    for (const auto &[name, ok] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qyIsRequestTagName(name), ok ? 1 : 0);
        Block lines(tc.ctx());
        const std::uint8_t value[] = {'v'};
        EXPECT_EQ(qyAppendAttrTagLine(tc.ctx(), &lines.text, name, value, 1), ok ? 0 : ZK_ERROR_INVALID_INPUT);
        // A refused name must leave the block untouched, here still null.
        EXPECT_EQ(lines.text != nullptr, ok);
    }
    // The empty name adds nothing; a value with a NUL byte is refused.
    Block lines(tc.ctx());
    // The length is passed as 3, so the NUL in the middle is part of the value. The same value
    // succeeds under the empty name and fails under "name", which shows that an empty name is
    // passed over before its value is judged.
    const std::uint8_t value[] = {'a', 0, 'b'};
    EXPECT_EQ(qyAppendAttrTagLine(tc.ctx(), &lines.text, "", value, 3), 0);
    EXPECT_EQ(lines.text, nullptr);
    EXPECT_EQ(qyAppendAttrTagLine(tc.ctx(), &lines.text, "name", value, 3), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(lines.text, nullptr);
}

TEST(KeyRequestDocument, FormBodyIsRequestAndUrlSafeBase64OfTheDocument) {
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    // Documents whose Base64 holds '+' and '=' (and '/'), of each length
    // mod 3.
    for (const char *document : {"<a>>>?</a>", "<a>>>?</a>x", "<a>>>?</a>xy", "\xfb\xff\xbf"}) {
        Block body(ctx);
        ASSERT_EQ(qyWrapServerRequestAlloc(ctx, document, &body.text), 0);
        EXPECT_EQ(documentOfBody(ctx, body.text), document);
    }
    // Worked by hand: the bytes fb ff give the 6-bit groups 62, 63 and 60 and one padding sign, so
    // the Base64 is "+/8=". Plus and equals are escaped and the slash stays.
    Block body(ctx);
    ASSERT_EQ(qyWrapServerRequestAlloc(ctx, "\xfb\xff", &body.text), 0);
    EXPECT_EQ(std::string(body.text), "request=%2B/8%3D");
}

// Policies for the form cases.
const std::map<std::string, std::string> &policies() {
    // Built once and returned by reference, so pointers into the texts stay valid for the whole
    // run. The brand reads as Acme <Corp> once its XML is parsed, so it needs escaping again in
    // the request.
    static const std::map<std::string, std::string> documents = {
        {"brand_locale",
         "<clientPolicy version=\"1\"><brand>Acme &lt;Corp&gt;</brand><locale>en_GB</locale></clientPolicy>"},
        {"no_brand", "<clientPolicy version=\"1\"><locale>en_GB</locale></clientPolicy>"},
    };
    return documents;
}

// Reduces a document to its tag lines, so a case can state the expected tags and their order in
// one line.
std::string headerTags(const std::string &document) {
    // The lines between the client line and the first token or the end of
    // the header, as "name=value" joined by " | ".
    std::string out;
    std::istringstream lines(document);
    std::string line;
    while (std::getline(lines, line)) {
        // Exactly four spaces before the bracket pick one level of indentation; deeper lines have
        // a space where the bracket is looked for. The fixed header lines are matched by prefix,
        // so a tag whose name begins with client, keyRequest or authToken would be left out of the
        // list as well.
        if (line.rfind("    <qx:", 0) != 0 || line.rfind("    <qx:client", 0) == 0 ||
            line.rfind("    <qx:keyRequest", 0) == 0 || line.rfind("    <qx:authToken", 0) == 0)
            continue;
        if (line.rfind("    </qx:", 0) == 0)
            continue;
        const std::size_t close = line.find('>');
        // 8 is the length of the indentation and "<qx:". In "    <qx:brand>Acme</qx:brand>" the
        // bracket is at 13, so the name is the 5 characters from 8 and the value starts at 14.
        // Values stay in their escaped form.
        const std::string name = line.substr(8, close - 8);
        const std::string value = line.substr(close + 1, line.find("</qx:") - close - 1);
        out += (out.empty() ? "" : " | ") + name + "=" + value;
    }
    // A dash stands for no tags, so the case file can say so openly.
    return out.empty() ? "-" : out;
}

// Tags reach the request from two sources, the client policy and the attributes set on the
// identity. Each case sets up both, forms the body and reads the tags back out of the decoded
// document.
TEST(KeyRequestDocument, FormBodyTagsFromARealPolicyAndTheIdentity) {
    IdentityContext ic;
    ZkLibCtx *ctx = ic.ctx();
    // A small stand-alone DER value, a SEQUENCE holding the INTEGER 1. Its Base64 is MAMCAQE=, the
    // identity line looked for at the end of the loop.
    const std::vector<unsigned char> der = qbr::test::fromHex("3003020101");
    const char *tokens[] = {"t1:x", "t&2"};
    for (const Case &c : readCases("form_cases.txt")) {
        SCOPED_TRACE(field(c, "policy") + " / " + field(c, "tags"));
        IdentityHandle id;
        ASSERT_EQ(ic.create(id), 0);
        for (const auto &[key, value] : c) {
            if (key != "attr")
                continue;
            const std::size_t space = value.find(' ');
            const std::string name = value.substr(0, space);
            const std::string text = value.substr(space + 1);
            // Points into strings that end with this turn of the loop, while the request is formed
            // after it.
            ZkKeyRequestAttrInfo attr{name.c_str(), reinterpret_cast<const unsigned char *>(text.data()),
                                      static_cast<ZkU32>(text.size())};
            ASSERT_EQ(CorxIdentityParamKeyRequestAttr(id.id, &attr, 624), 0);
        }
        // Stays null for the policy "none", which tests a request formed without one.
        ZkPolicyCtx *policy = nullptr;
        const std::string which = field(c, "policy");
        if (which != "none") {
            ASSERT_EQ(ZkCreatePolicyCtx(ctx, ZkPolicyImplXmlBuffer, const_cast<char *>(policies().at(which).c_str()),
                                        &policy),
                      0);
        }
        // Members not set below stay null or zero, the PKCS#10 request among them.
        qyServerRequestRecord request{};
        request.clientVersion = "TKCOM/5.2.4";
        request.tokens = tokens;
        request.tokenCount = 2;
        request.identity = der.data();
        request.identityLength = static_cast<std::uint32_t>(der.size());
        Block body(ctx);
        const int status = qyFormServerRequest(ctx, &request, id.id, policy, &body.text);
        // Destroyed before any assertion can leave the test. The finished body is read afterwards
        // without the policy.
        ZkDestroyPolicyCtx(&policy);
        const std::string expectStatus = field(c, "status", "ZK_ERROR_NONE");
        if (expectStatus != "ZK_ERROR_NONE") {
            EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
            EXPECT_EQ(body.text, nullptr) << "nothing handed out";
            continue;
        }
        ASSERT_EQ(status, 0);
        const std::string document = documentOfBody(ctx, body.text);
        EXPECT_EQ(headerTags(document), field(c, "tags"));
        // Tags come before the tokens, which keep their order and escaping.
        EXPECT_LT(document.find("<qx:client"), document.find("<qx:authToken value=\"t1:x\"/>"));
        EXPECT_LT(document.find("<qx:authToken value=\"t1:x\"/>"), document.find("<qx:authToken value=\"t&amp;2\"/>"));
        EXPECT_NE(document.find("        MAMCAQE=\n"), std::string::npos);
    }
}

TEST(KeyRequestDocument, Pkcs10StructureGoesIntoTheBodyAndAMissingIdentityFailsIt) {
    IdentityContext ic;
    const std::vector<unsigned char> der = qbr::test::fromHex("3003020101");
    qyServerRequestRecord request{};
    request.identity = der.data();
    request.identityLength = static_cast<std::uint32_t>(der.size());
    Block body(ic.ctx());
    // This half needs a real request from openssl; the missing-identity check below runs either
    // way.
    if (qbr::test::opensslAvailable()) {
        // A request structure decoded from openssl's DER is written back
        // byte for byte into the document's PKCS#10 line.
        const std::vector<unsigned char> requestDer = opensslRequest();
        ASSERT_FALSE(requestDer.empty());
        // d2i moves the pointer it is given past the bytes it read, so it gets a copy and
        // requestDer keeps its start.
        const unsigned char *in = requestDer.data();
        Asn1P10Request *decoded = d2i_Asn1P10Request(nullptr, &in, static_cast<long>(requestDer.size()));
        ASSERT_NE(decoded, nullptr);
        request.pkcs10 = decoded;
        const int status = qyFormServerRequest(ic.ctx(), &request, nullptr, nullptr, &body.text);
        // The record only borrows the structure, so it is freed here, after forming the body and
        // before the assertion that could leave the test.
        Asn1P10Request_free(decoded);
        ASSERT_EQ(status, 0);
        const std::string document = documentOfBody(ic.ctx(), body.text);
        EXPECT_NE(document.find("<qx:pkcs10>\n      " + base64Of(ic.ctx(), requestDer) + "\n    </qx:pkcs10>"),
                  std::string::npos)
            << document;
        qbr::wipeFree(ic.ctx()->memory, body.text);
        // The block is used again below, and its destructor releases whatever text holds, so the
        // freed pointer must not stay in it.
        body.text = nullptr;
    }
    // The structure is freed by now, so the record must not point at it in the next call.
    request.pkcs10 = nullptr;
    // The data pointer is still set: a length of zero alone is enough for the identity to count as
    // missing.
    request.identityLength = 0;
    EXPECT_EQ(qyFormServerRequest(ic.ctx(), &request, nullptr, nullptr, &body.text), ZK_ERROR_NULL_ARG);
}

TEST(KeyRequestDocument, UrlsAndHostNames) {
    qbr::test::TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    struct UrlCase {
        std::uint32_t type;
        const char *host;
        const char *name;
        const char *url;
    };
    // Types 2 and 3 put the name under /params/ and add .pem or .ietf; types 1 and 9 append the
    // name as it is, so it has to bring its own slash. A '#' in a name is not escaped, and a port
    // in the host is kept.
    const UrlCase urls[] = {
        {1, "keys.example.com", "/v1/enroll", "https://keys.example.com/v1/enroll"},
        {2, "params.example.com", "example.com#1", "https://params.example.com/params/example.com#1.pem"},
        {3, "params.example.com", "example.com#1", "https://params.example.com/params/example.com#1.ietf"},
        {9, "h:8443", "/x", "https://h:8443/x"},
    };
    for (const UrlCase &c : urls) {
        Block url(ctx);
        ASSERT_EQ(qyBuildURLAlloc(ctx, c.type, "https://", c.host, c.name, &url.text), 0);
        EXPECT_EQ(std::string(url.text), c.url);
    }
    struct HostCase {
        const char *district;
        int status;
        const char *server;
        const char *params;
    };
    // The host is the part before the first '#', in lower case, behind "keys." or "params.":
    // "d1.localhost#1#2" gives "keys.d1.localhost". An empty part is accepted and leaves the bare
    // prefix, but a district without '#' is refused.
    const HostCase hosts[] = {
        {"Example.COM#2024", 0, "keys.example.com", "params.example.com"},
        {"d1.localhost#1#2", 0, "keys.d1.localhost", "params.d1.localhost"},
        {"#1", 0, "keys.", "params."},
        {"example.com", ZK_ERROR_INVALID_INPUT, nullptr, nullptr},
    };
    for (const HostCase &c : hosts) {
        SCOPED_TRACE(c.district);
        Block server(ctx);
        Block params(ctx);
        EXPECT_EQ(qyDistrictToServer(c.district, &server.text, ctx), c.status);
        EXPECT_EQ(qyDistrictToParameterServer(c.district, &params.text, ctx), c.status);
        // The strings are read just on success, since the expected names are null for the refused
        // row.
        if (c.status == 0) {
            EXPECT_EQ(std::string(server.text), c.server);
            EXPECT_EQ(std::string(params.text), c.params);
        }
    }
    Block host(ctx);
    // Unlike the district functions above, this one neither cuts at '#' nor changes the case; it
    // just puts the prefix in front.
    ASSERT_EQ(qyDomainToServer("Example.COM#5", &host.text, ctx), 0);
    EXPECT_EQ(std::string(host.text), "keys.Example.COM#5") << "a domain is taken as it is";
}

// The same host rule, starting from a district object instead of its name.
TEST(KeyRequestDocument, KeyServerHostOfADistrictObject) {
    IdentityContext ic;
    qbr::test::DistrictHandle d;
    ASSERT_EQ(ic.district(d, "Example.COM#12"), 0);
    char *host = nullptr;
    ASSERT_EQ(mQyDistrictToServerAlloc(ic.ctx(), d.district, &host), 0);
    EXPECT_EQ(std::string(host), "keys.example.com");
    ZkFree(ic.ctx(), reinterpret_cast<void **>(&host));
    qbr::test::DistrictHandle empty;
    // Created with nothing set on it, so there is no district name to build a host from and the
    // call must refuse the object.
    ASSERT_EQ(ZkCreateDistrictObject(ic.ctx(), ZkDistrictImplMpCtx, nullptr, &empty.district), 0);
    EXPECT_EQ(mQyDistrictToServerAlloc(ic.ctx(), empty.district, &host), ZK_ERROR_INVALID_DIST_OBJ);
}

} // namespace
