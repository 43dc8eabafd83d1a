// The client identifier: the text with nothing set (its Base64 part checked
// with the openssl command line), the field rules as a case table, the
// length budget, and the identifier each transport receives.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "lumo_support.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/qx_clientid.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using namespace qbr::test::lumo;

const char kDefaultOS[] = "os=\"Linux x86_64 64bit\"";

// <rep:N:c>, %XX and D of the case file, anywhere in a field.
std::string expand(const std::string &field) {
    // Builds the text from left to right; characters that start none of the three forms are copied
    // as they are.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // For <rep:3:a> the count is the text between the prefix and the next colon, and the fill
        // is the single character after that colon, giving aaa. The index is left on the closing
        // bracket and the loop steps past it. The fill cannot be the bracket itself, because the
        // search would stop there.
        if (field.compare(i, 5, "<rep:") == 0) {
            const auto colon = field.find(':', i + 5);
            const auto close = field.find('>', colon);
            out += std::string(std::stoul(field.substr(i + 5, colon - i - 5)), field[colon + 1]);
            i = close;
        } else if (field[i] == '%' && i + 2 < field.size()) {
            // Two hex digits become one byte, so %41 gives A. A percent sign with fewer than two
            // characters after it is copied unchanged.
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (field[i] == 'D' && (i == 0 || field[i - 1] == ',') &&
                   (i + 1 == field.size() || field[i + 1] == ',')) {
            // A D is replaced when it is a whole item between commas or the ends of the field; the
            // D in a word such as Dev stays.
            out += kDefaultOS;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Copies the library's text and frees it at once, so callers hold a plain string. A failure
// becomes a marker text, which then shows up in the caller's comparison.
std::string identifier(QjLibCtx *ctx) {
    char *text = nullptr;
    if (QxTestHook__getFormattedClientIdString(ctx, &text) != 0)
        return "<failed>";
    std::string out(text);
    QxTestHook__QxFree(ctx, reinterpret_cast<void **>(&text));
    return out;
}

// The lead and the decoded Base64 part of an identifier.
std::pair<std::string, std::string> split(const std::string &id) {
    // The last space is the boundary: the lead may contain spaces, Base64 does not.
    const auto space = id.rfind(' ');
    if (space == std::string::npos)
        return {id, ""};
    const std::string base64 = id.substr(space + 1);
    std::vector<unsigned char> decoded(base64.size());
    // Each four characters decode to three bytes, so a buffer as long as the input is large
    // enough.
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char *>(base64.data()),
                                  static_cast<int>(base64.size()));
    if (n < 0)
        return {id.substr(0, space), "<not base64>"};
    // For TQ== the decoder reports 3 bytes; the two padding signs take off 2, leaving the single
    // byte M.
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i)
        --length;
    return {id.substr(0, space), std::string(decoded.begin(), decoded.begin() + length)};
}

TEST(LumoClientId, DefaultIdentifierAgainstOpenssl) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    const std::string id = identifier(lumo.ctx);
    qbr::test::TempFile in;
    // The expected inner text is written out by hand and encoded by the command line tool, so the
    // library's own Base64 code is not checked against itself.
    const std::string inner = "api=\"LumoAPI/4.2.1\",os=\"Linux x86_64 64bit\"";
    ASSERT_TRUE(qbr::test::writeFile(in.path(), std::vector<unsigned char>(inner.begin(), inner.end())));
    int status = 0;
    // The -A option keeps the output on one line; a line break in it would make the comparison
    // fail.
    const std::string encoded = qbr::test::runCommand("openssl base64 -A -in '" + in.path() + "'", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(id, "Unknown " + encoded);
    // The context's transport received it at creation.
    void *transport = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &transport), 0);
    EXPECT_EQ(std::string(static_cast<ZkTransportCtx *>(transport)->componentVersion), id);
    EXPECT_STREQ(QxTestHook__getDefaultOSName(), "Linux x86_64 64bit");
    EXPECT_EQ(QxTestHook__get_CORX_OS(), 5500);
}

TEST(LumoClientId, FieldRules) {
    int cases = 0;
    for (const DataLine &line : readDataFile("lumo/clientid_cases.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 6u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // A fresh context for each case keeps the fields set by one line from showing up in the
        // next.
        Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(lumo.status, 0);
        const std::string name = expand(f[1]), version = expand(f[2]);
        // The markers are tested on the raw field before the expanded text is used. The pointers
        // refer to name and version, which live until the end of the pass.
        const char *n = f[1] == "<null>" ? nullptr : f[1] == "<empty>" ? "" : name.c_str();
        const char *v = f[2] == "<null>" ? nullptr : f[2] == "<empty>" ? "" : version.c_str();
        EXPECT_EQ(QxSetClientIdField(lumo.ctx, std::stoi(f[0]), n, v), std::stoi(f[3]));
        // The identifier is checked for rejected input too, so the table also fixes what a refused
        // field leaves behind.
        const std::string id = identifier(lumo.ctx);
        const auto parts = split(id);
        EXPECT_EQ(parts.first, expand(f[4]));
        EXPECT_EQ(parts.second, expand(f[5]));
        // Whatever was accepted reached the transport.
        void *transport = nullptr;
        ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &transport), 0);
        EXPECT_EQ(std::string(static_cast<ZkTransportCtx *>(transport)->componentVersion), id);
        ++cases;
    }
    EXPECT_GT(cases, 20);
}

// The caller-set texts may add up to 512 characters; the field that passes
// the limit is cleared again and the identifier pushed without it.
TEST(LumoClientId, LengthBudget) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    // The sums count name and version lengths, without the slash, labels or quotes: 127 + 127 =
    // 254, twice that is 508, and "dev" with "1" brings it to exactly 512.
    const std::string a127(127, 'a'), b127(127, 'b'), c127(127, 'c');
    ASSERT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_PRODUCT, a127.c_str(), a127.c_str()), 0);   // 254
    ASSERT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_OPERATING_SYSTEM, b127.c_str(), b127.c_str()), 0); // 508
    ASSERT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_DEVICE, "dev", "1"), 0);                    // 512
    const std::string at512 = identifier(lumo.ctx);
    EXPECT_NE(split(at512).second.find("device=\"dev/1\""), std::string::npos);
    // One more character: 513.
    EXPECT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_DEVICE, "dev", "12"), ZK_ERROR_INVALID_INPUT_LENGTH);
    const std::string after = identifier(lumo.ctx);
    // The accepted dev/1 is gone as well: the refused call does not fall back to the earlier value
    // of the field. The product set before stays.
    EXPECT_EQ(split(after).second.find("device"), std::string::npos);
    EXPECT_EQ(split(after).first, a127 + "/" + a127);
    void *transport = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &transport), 0);
    EXPECT_EQ(std::string(static_cast<ZkTransportCtx *>(transport)->componentVersion), after);
    // The api field counts too once set.
    EXPECT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_API, "x", nullptr), 0); // 509
    EXPECT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_DEVICE, "devi", nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_DEVICE, "dev", nullptr), 0); // 512
    EXPECT_EQ(QxSetClientIdField(nullptr, 1, "x", nullptr), ZK_ERROR_NULL_ARG);
    char *text = nullptr;
    EXPECT_EQ(QxTestHook__getFormattedClientIdString(nullptr, &text), ZK_ERROR_NULL_ARG);
    (void)c127;
}

// A transport built for one call takes the identifier of that moment;
// later changes reach only later transports.
TEST(LumoClientId, PerCallTransportsTakeTheCurrentIdentifier) {
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    ZkTransportCtx *first = nullptr, *second = nullptr;
    ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
    // Created directly through the core call, so the identifier has to be put into it by the
    // separate update call that follows.
    ASSERT_EQ(ZkCreateTransportCtx(lumo.zk(), ZkTransportImplHttpsCurl, &info, &first), 0);
    ASSERT_EQ(QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx(lumo.ctx, first), 0);
    const std::string before = identifier(lumo.ctx);
    // This changes the context's fields between the two transports; the first must keep the text
    // it was given.
    ASSERT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_PRODUCT, "Later", "2"), 0);
    ASSERT_EQ(ZkCreateTransportCtx(lumo.zk(), ZkTransportImplHttpsCurl, &info, &second), 0);
    ASSERT_EQ(QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx(lumo.ctx, second), 0);
    // The saved text is compared, not a new one, because the context would by now return the
    // Later/2 form.
    EXPECT_EQ(std::string(first->componentVersion), before);
    EXPECT_EQ(split(second->componentVersion).first, "Later/2");
    ZkDestroyTransportCtx(&first);
    ZkDestroyTransportCtx(&second);
}

} // namespace
