// The key-derivation key kinds (RUX-KDF key, DUKPT base derivation key) and
// their DER coders.
//
// Keys: accepted and refused lengths, empty and cross-type gets, a second
// set, and that each failure is recorded.  Coders: the measure-then-write
// rule, the AlgorithmIdentifier checked against OpenSSL's own decoder (an
// independent model: SEQUENCE { OBJECT IDENTIFIER } with no parameters),
// matches over a table of near-miss identifiers, decode and accepts always
// refused, and the argument checks.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_kdf_keys.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace kdf_keys_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

// Runs two key kinds and their DER coders against expected statuses, bytes and error entries,
// using table-driven loops. The key tests walk kKinds, wrap a fresh key object in Key, load it
// through setKey and read it back or provoke a refusal. The coder tests build their rows from a
// data file with coderRows and drive each coder directly through the encode and match helpers, or
// through the library's generic calls. A TestContext supplies the library context and the error
// record, so most refusal checks clear that record first and then inspect what the one call under
// test left there.
struct KeyKind {
    const char *name;
    // Both a value passed to ZkSetKeyParam and ZkGetKeyParam and a function that ArgumentFaults
    // calls directly with a selector.
    ZkKeyParam param;
    ZkU32 length;
    // The function name expected in the front error entry when a key of the wrong length is
    // refused.
    const char *checkFunction;
    // The source path expected in the second error entry when a get is made on an empty key.
    const char *source;
};

// The order matters: OtherLengthsAreRefusedAndRecorded picks its kinds by index, 0 for the 32-byte
// kind and 1 for the 16-byte kind.
const KeyKind kKinds[] = {
    {"RUX-KDF", ZkKeyParamRUXKDF, 32, "RUXKDFCheckKeyLen", "qbr-core/crypto/algorithms/ruxkdf/ruxkdfkey"},
    {"DUKPT-BDK", ZkKeyParamDUKPTBDK, 16, "BDKCheckKeyLen", "qbr-core/crypto/algorithms/dukpt/bdkey"},
};

// Owns one key object for a scope, so a test that leaves early through an ASSERT still destroys
// it. Copying is deleted because two owners would destroy the same object twice.
class Key {
public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
    // GoogleTest does not allow that in a constructor. After a failed creation the test therefore
    // carries on.
    explicit Key(ZkLibCtx *ctx) { EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key_), 0); }
    ~Key() { ZkDestroyKeyObject(&key_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ZkKeyObject *get() const { return key_; }

private:
    // Starts as null so that the destructor has a defined value to pass on even if creation never
    // sets it.
    ZkKeyObject *key_ = nullptr;
};

// Gives repeatable bytes that all differ within the lengths used here, so a shifted or truncated
// copy shows up in a comparison. The first three are 0xA5, 0xA2 and 0xAB.
Bytes pattern(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
    return bytes;
}

// The item lives only for this call and borrows the caller's bytes. The cast is there because the
// item's data pointer is not const.
int setKey(ZkKeyObject *key, ZkKeyParam param, const Bytes &bytes) {
    ZkItem item{const_cast<unsigned char *>(bytes.data()), static_cast<ZkU32>(bytes.size())};
    return ZkSetKeyParam(key, param, &item);
}

// Searches every entry, not just the front one, for a function name and status that occur together
// in the same entry. Entries without a name are skipped first, since comparing a std::string with
// a null pointer is undefined.
bool recordedBy(const std::vector<ZkErrorStackEntry> &entries, const std::string &function, ZkU32 status) {
    for (const ZkErrorStackEntry &entry : entries)
        if (entry.functionName != nullptr && function == entry.functionName && entry.status == status)
            return true;
    return false;
}

// --------------------------------------------------------------------------
// Keys.

TEST(KdfKeys, ExactLengthLoadsAndReadsBack) {
    TestContext context;
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Key key(context.ctx());
        const Bytes bytes = pattern(kind.length);
        ASSERT_EQ(setKey(key.get(), kind.param, bytes), 0);
        void *out = nullptr;
        // The get hands back a pointer to an item through a void pointer, so the result has to be
        // cast before its length and data can be read.
        ASSERT_EQ(ZkGetKeyParam(key.get(), kind.param, &out), 0);
        const auto *item = static_cast<const ZkItem *>(out);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Bytes(item->data, item->data + item->len), bytes);
        // A copy, not the caller's buffer.
        EXPECT_NE(item->data, bytes.data());
    }
}

TEST(KdfKeys, OtherLengthsAreRefusedAndRecorded) {
    TestContext context;
    // Each kind is tried one byte below and one byte above its length, and at the length the other
    // kind accepts: 16 for the first, 32 for the second. Zero and 24 are further wrong lengths.
    const std::vector<std::pair<const KeyKind *, ZkU32>> cases = {
        {&kKinds[0], 31}, {&kKinds[0], 33}, {&kKinds[0], 16}, {&kKinds[0], 0},
        {&kKinds[1], 15}, {&kKinds[1], 17}, {&kKinds[1], 24}, {&kKinds[1], 32}};
    for (const auto &[kind, length] : cases) {
        SCOPED_TRACE(std::string(kind->name) + " " + std::to_string(length));
        // A fresh key for each case, because a key that has been set once refuses a second set
        // with a different status.
        Key key(context.ctx());
        ZkClearErrorCtx(context.errors());
        // For length 0 a one-byte buffer still gives the item a real data pointer, so the refusal
        // is about the length. A null data pointer is answered with another status, as
        // ArgumentFaults shows.
        const Bytes bytes = pattern(length == 0 ? 1 : length);
        ZkItem item{const_cast<unsigned char *>(bytes.data()), length};
        ASSERT_EQ(ZkSetKeyParam(key.get(), kind->param, &item), ZK_ERROR_INVALID_KEY_LENGTH);
        const auto entries = context.lastEntries();
        ASSERT_FALSE(entries.empty());
        // The front entry must name the length check itself, while the kind's parameter function
        // may appear anywhere in the list.
        EXPECT_STREQ(entries.front().functionName, kind->checkFunction);
        EXPECT_NE(entries.front().flags & ZK_ERROR_FLAG_NEW, 0u);
        // The std::string on the right makes this a comparison of text; two plain char pointers
        // would be compared by address.
        EXPECT_TRUE(recordedBy(entries, kind->name == std::string("RUX-KDF") ? "ZkKeyParamRUXKDF"
                                                                              : "ZkKeyParamDUKPTBDK",
                               ZK_ERROR_INVALID_KEY_LENGTH));
        // Nothing was loaded: the right length still goes in.
        EXPECT_EQ(setKey(key.get(), kind->param, pattern(kind->length)), 0);
    }
}

TEST(KdfKeys, GetOnAnEmptyKeyIs15) {
    TestContext context;
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Key key(context.ctx());
        ZkClearErrorCtx(context.errors());
        void *out = nullptr;
        EXPECT_EQ(ZkGetKeyParam(key.get(), kind.param, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
        EXPECT_EQ(out, nullptr);
        const auto entries = context.lastEntries();
        EXPECT_TRUE(recordedBy(entries, "CorxGetSymmetricKey", ZK_ERROR_GET_INFO_UNAVAILABLE));
        // The second entry carries the source path to compare. The size test keeps the index in
        // range, so a shorter list fails the assertion below instead of reading past the end.
        const auto *site = entries.size() > 1 ? &entries[1] : nullptr;
        ASSERT_NE(site, nullptr);
        EXPECT_STREQ(site->sourceFile, kind.source);
    }
}

// Each kind keeps to its own type word: neither the other kind's parameter
// nor AES's (which takes 16 and 32-byte keys too) can read it.
TEST(KdfKeys, CrossTypeGetIs14) {
    TestContext context;
    struct Case {
        ZkKeyParam setWith;
        ZkU32 length;
        ZkKeyParam getWith;
    };
    // Where the two kinds could share a length, the case uses it: a 32-byte AES key is read as the
    // 32-byte kind and a 16-byte one as the 16-byte kind. The refusal then has to come from the
    // type, not the size.
    const Case cases[] = {{ZkKeyParamRUXKDF, 32, ZkKeyParamDUKPTBDK}, {ZkKeyParamDUKPTBDK, 16, ZkKeyParamRUXKDF},
                          {ZkKeyParamRUXKDF, 32, ZkKeyParamAES},      {ZkKeyParamDUKPTBDK, 16, ZkKeyParamAES},
                          {ZkKeyParamAES, 32, ZkKeyParamRUXKDF},      {ZkKeyParamAES, 16, ZkKeyParamDUKPTBDK}};
    for (const Case &c : cases) {
        Key key(context.ctx());
        ASSERT_EQ(setKey(key.get(), c.setWith, pattern(c.length)), 0);
        // Cleared after the set, so any entry found below comes from the get.
        ZkClearErrorCtx(context.errors());
        void *out = nullptr;
        EXPECT_EQ(ZkGetKeyParam(key.get(), c.getWith, &out), ZK_ERROR_INVALID_GET);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(context.lastEntries().empty());
    }
}

TEST(KdfKeys, SecondSetIs12AndKeepsTheFirstKey) {
    TestContext context;
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Key key(context.ctx());
        const Bytes first = pattern(kind.length);
        Bytes second = first;
        // Flips every bit of the first byte, 0xA5 to 0x5A. The second key has a valid length and
        // differs from the first, so a replaced key would show in the final read.
        second[0] ^= 0xFF;
        ASSERT_EQ(setKey(key.get(), kind.param, first), 0);
        ZkClearErrorCtx(context.errors());
        EXPECT_EQ(setKey(key.get(), kind.param, second), ZK_ERROR_INVALID_SET);
        EXPECT_FALSE(context.lastEntries().empty());
        void *out = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key.get(), kind.param, &out), 0);
        const auto *item = static_cast<const ZkItem *>(out);
        EXPECT_EQ(Bytes(item->data, item->data + item->len), first);
    }
}

TEST(KdfKeys, ArgumentFaults) {
    TestContext context;
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Key key(context.ctx());
        // Another selector goes to the setter, which refuses it.
        EXPECT_EQ(kind.param(key.get(), nullptr, 999), ZK_ERROR_INVALID_TYPE);
        // The selector is valid and the key object is real, which leaves the missing associated
        // info as the only fault.
        EXPECT_EQ(kind.param(key.get(), nullptr, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(kind.param(key.get(), nullptr, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // The length is the right one for the kind, so only the null data pointer can cause the
        // refusal.
        ZkItem empty{nullptr, kind.length};
        EXPECT_EQ(kind.param(key.get(), &empty, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        ZkItem *item = nullptr;
        EXPECT_EQ(kind.param(nullptr, &item, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(kind.param(nullptr, &empty, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_NULL_ARG);
        // Not a key object: refused, never written.
        EXPECT_EQ(kind.param(reinterpret_cast<ZkKeyObject *>(context.ctx()), &item, ZK_SEL_KEY_PARAM_GET),
                  ZK_ERROR_INVALID_KEY_OBJ);
        // One check covers both gets above that were given this pointer: neither the null key nor
        // the wrong object may produce an item.
        EXPECT_EQ(item, nullptr);
    }
}

// --------------------------------------------------------------------------
// Coders.

struct CoderRow {
    ZkDerCoder coder;
    std::string oid;
    Bytes der;
    ZkU32 typeCode;
    ZkKeyParam keyParam;
    const char *function;
};

std::vector<CoderRow> coderRows() {
    std::vector<CoderRow> rows;
    // Each line holds four fields: the coder's name, the dotted identifier, the full DER in hex
    // and the type code in decimal. The name selects the functions; the other three replace the
    // placeholders in the row.
    for (const DataLine &line : readDataFile("der/kdf_coders.txt")) {
        CoderRow row;
        if (line.fields[0] == "RUXKDF")
            row = {ZkDerCoderRUXKDF, "", {}, 0, ZkKeyParamRUXKDF, "ZkDerCoderRUXKDF"};
        else if (line.fields[0] == "DUKPTBDK")
            row = {ZkDerCoderDUKPTBDK, "", {}, 0, ZkKeyParamDUKPTBDK, "ZkDerCoderDUKPTBDK"};
        else
            ADD_FAILURE() << "unknown coder at line " << line.lineNumber;
        row.oid = line.fields[1];
        row.der = fromHex(line.fields[2]);
        row.typeCode = static_cast<ZkU32>(std::stoul(line.fields[3]));
        rows.push_back(row);
    }
    return rows;
}

// Calls a coder directly with the encode selector. The two trailing pointers default to null,
// which is what a good call needs; EncodeArgumentFaults sets them one at a time to provoke
// refusals.
int encode(ZkDerCoder coder, ZkLibCtx *ctx, unsigned char *out, ZkU32 outSize, ZkU32 *outLen,
           void *infoObject = nullptr, void *argument = nullptr) {
    ZkDerCoderInfo info{};
    info.encode = ZkDerEncodeForm{ctx, infoObject, out, outSize, outLen};
    return coder(&info, argument, ZK_SEL_DER_ENCODE);
}

// The last recorded error names the coder with this status.
void expectRecorded(const TestContext &context, const char *function, ZkU32 status) {
    // A fatal failure here returns only from this helper, so the calling test goes on to its next
    // check.
    const auto entries = context.lastEntries();
    ASSERT_FALSE(entries.empty()) << function << " recorded nothing for " << status;
    EXPECT_STREQ(entries.front().functionName, function);
    EXPECT_EQ(entries.front().status, status);
}

TEST(KdfCoders, MeasureThenWrite) {
    TestContext context;
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        ZkU32 outLen = 0;
        ZkClearErrorCtx(context.errors());
        // The stated size of 100 would be ample, so it is the null buffer that makes this a
        // request for the length. The status is still an error, but outLen receives the size
        // needed.
        EXPECT_EQ(encode(row.coder, context.ctx(), nullptr, 100, &outLen), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(outLen, row.der.size());
        expectRecorded(context, row.function, ZK_ERROR_BUFFER_TOO_SMALL);

        // One octet short of the encoding and filled with 0xEE, so even a partial write would be
        // seen.
        Bytes small(row.der.size() - 1, 0xEE);
        outLen = 0;
        ZkClearErrorCtx(context.errors());
        EXPECT_EQ(encode(row.coder, context.ctx(), small.data(), static_cast<ZkU32>(small.size()), &outLen),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(outLen, row.der.size());
        EXPECT_EQ(small, Bytes(row.der.size() - 1, 0xEE)) << "nothing written into a short buffer";
        expectRecorded(context, row.function, ZK_ERROR_BUFFER_TOO_SMALL);

        // outLen still holds the length reported by the failed call, so the buffer is two octets
        // longer than the encoding. The coder is told only the exact size, and the octet just
        // after it must keep its 0xEE.
        Bytes out(outLen + 2, 0xEE);
        ASSERT_EQ(encode(row.coder, context.ctx(), out.data(), outLen, &outLen), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), row.der);
        EXPECT_EQ(out[outLen], 0xEE);

        // A larger buffer: the same 14 octets.
        ASSERT_EQ(encode(row.coder, context.ctx(), out.data(), static_cast<ZkU32>(out.size()), &outLen), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), row.der);
    }
}

// OpenSSL decodes what the coders write as an AlgorithmIdentifier holding
// the expected identifier and no parameters at all (not even NULL).
TEST(KdfCoders, OpenSSLReadsTheIdentifier) {
    TestContext context;
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        unsigned char out[32];
        ZkU32 outLen = 0;
        ASSERT_EQ(encode(row.coder, context.ctx(), out, sizeof out, &outLen), 0);
        // d2i_X509_ALGOR moves the pointer it is given, so a separate cursor keeps the start of
        // the buffer. Ending exactly at out + outLen shows that the whole encoding was consumed
        // with nothing trailing.
        const unsigned char *cursor = out;
        X509_ALGOR *algorithm = d2i_X509_ALGOR(nullptr, &cursor, outLen);
        ASSERT_NE(algorithm, nullptr);
        EXPECT_EQ(cursor, out + outLen);
        const ASN1_OBJECT *object = nullptr;
        int parameterType = -1;
        const void *parameter = nullptr;
        X509_ALGOR_get0(&object, &parameterType, &parameter, algorithm);
        // OpenSSL reports V_ASN1_UNDEF when the parameters field is absent; an explicit NULL would
        // be reported as V_ASN1_NULL.
        EXPECT_EQ(parameterType, V_ASN1_UNDEF);
        char dotted[80];
        // The last argument, 1, asks for the dotted form even if OpenSSL has a name for the
        // object, so the text can be compared with the data file.
        ASSERT_GT(OBJ_obj2txt(dotted, sizeof dotted, object, 1), 0);
        EXPECT_EQ(std::string(dotted), row.oid);
        X509_ALGOR_free(algorithm);
    }
}

TEST(KdfCoders, EncodeArgumentFaults) {
    TestContext context;
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        unsigned char out[32];
        ZkU32 outLen = 0;
        // Only its address matters: a non-null pointer for the places where the coder demands
        // null.
        int dummy = 0;
        struct Case {
            const char *what;
            ZkU32 *outLen;
            void *infoObject;
            void *argument;
        };
        // A missing outLen answers 9 here, not the 8 of other coder families.
        const Case cases[] = {{"object argument", &outLen, nullptr, &dummy},
                              {"missing outLen", nullptr, nullptr, nullptr},
                              {"object in the info", &outLen, &dummy, nullptr}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            ZkClearErrorCtx(context.errors());
            EXPECT_EQ(encode(row.coder, context.ctx(), out, sizeof out, c.outLen, c.infoObject, c.argument),
                      ZK_ERROR_NON_NULL_ARG);
            expectRecorded(context, row.function, ZK_ERROR_NON_NULL_ARG);
        }
        // A null info block gets the null-argument status, unlike the three cases above, which all
        // share the non-null one.
        EXPECT_EQ(row.coder(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
    }
}

// Gathers the status and the three outputs of one match call, so a test can check what was written
// as well as what was returned.
struct MatchResult {
    int status;
    ZkU32 typeCode;
    ZkDerParamFunction paramFn;
    ZkAlgorithmImpl implFn;
};

MatchResult match(ZkDerCoder coder, ZkLibCtx *ctx, const Bytes &oid) {
    // The outputs start with values that a successful match must replace. Were implFn to start as
    // null, a coder that never wrote it would pass the later check for null.
    MatchResult result{0, 0xFFFF, reinterpret_cast<ZkDerParamFunction>(&ZkKeyParamAES),
                       reinterpret_cast<ZkAlgorithmImpl>(&ZkAlgorithmImplAES)};
    ZkDerCoderInfo info{};
    info.match = ZkDerMatchForm{ctx, oid.data(), static_cast<ZkU32>(oid.size()), 2, &result.typeCode,
                                &result.paramFn, &result.implFn};
    result.status = coder(&info, nullptr, ZK_SEL_DER_MATCH);
    return result;
}

TEST(KdfCoders, MatchOnlyTheirOwnIdentifier) {
    TestContext context;
    // The row order ties this test to the second data file: row 0 takes its expected status from
    // field 1 and row 1 from field 2, while field 0 is the identifier. The size check guards that
    // pairing.
    const auto rows = coderRows();
    ASSERT_EQ(rows.size(), 2u);
    for (const DataLine &line : readDataFile("der/kdf_match.txt")) {
        SCOPED_TRACE("data line " + std::to_string(line.lineNumber));
        const Bytes oid = fromHex(line.fields[0]);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CoderRow &row = rows[i];
            SCOPED_TRACE(row.function);
            const int expected = std::stoi(line.fields[1 + i]);
            ZkClearErrorCtx(context.errors());
            const MatchResult result = match(row.coder, context.ctx(), oid);
            ASSERT_EQ(result.status, expected);
            // A match must supply the type code and the key parameter function and set the
            // implementation to null. After a refusal the type code must still read 0xFFFF, the
            // value the match helper starts with.
            if (expected == 0) {
                EXPECT_EQ(result.typeCode, row.typeCode);
                EXPECT_EQ(result.paramFn, reinterpret_cast<ZkDerParamFunction>(row.keyParam));
                EXPECT_EQ(result.implFn, nullptr);
            } else {
                EXPECT_EQ(result.typeCode, 0xFFFFu) << "no type code on a refusal";
                expectRecorded(context, row.function, ZK_ERROR_UNKNOWN_BER);
            }
        }
    }
}

TEST(KdfCoders, MatchTakesOptionalOutputsAndChecksArguments) {
    TestContext context;
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        // A match takes the bare identifier contents. Skipping four octets drops the SEQUENCE tag
        // and length and the OBJECT IDENTIFIER tag and length, which leaves 10 of the 14.
        const Bytes oid(row.der.begin() + 4, row.der.end());
        ZkU32 typeCode = 0;
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 5, &typeCode,
                                    nullptr, nullptr};
        ASSERT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        EXPECT_EQ(typeCode, row.typeCode);
        // Without a library context the bytes are still compared.
        info.match.libCtx = nullptr;
        // Reset so that the value from the previous match cannot satisfy the check after this one.
        typeCode = 0;
        ASSERT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        EXPECT_EQ(typeCode, row.typeCode);
        // The context is put back because the refusals below are looked up in its error record.
        info.match.libCtx = context.ctx();

        int dummy = 0;
        ZkClearErrorCtx(context.errors());
        EXPECT_EQ(row.coder(&info, &dummy, ZK_SEL_DER_MATCH), ZK_ERROR_NON_NULL_ARG);
        expectRecorded(context, row.function, ZK_ERROR_NON_NULL_ARG);

        // From here one field is spoiled at a time and repaired before the next, so each status
        // has a single cause.
        info.match.typeCode = nullptr;
        ZkClearErrorCtx(context.errors());
        EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
        expectRecorded(context, row.function, ZK_ERROR_NULL_ARG);

        info.match.typeCode = &typeCode;
        info.match.oid = nullptr;
        ZkClearErrorCtx(context.errors());
        EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
        expectRecorded(context, row.function, ZK_ERROR_NULL_ARG);

        // An empty identifier is simply not theirs.
        info.match.oid = oid.data();
        // The pointer is valid again and only the length is zero, which gives the ordinary
        // no-match status and not the null-argument one.
        info.match.oidLen = 0;
        EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(row.coder(nullptr, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_NULL_ARG);
    }
}

// Nothing is ever built from these identifiers, and no object is ever
// claimed: decode and accepts refuse whatever they are given.
TEST(KdfCoders, DecodeAndAcceptsAlwaysRefuse) {
    TestContext context;
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        Key key(context.ctx());
        // The key is really loaded, with the length its kind requires, so the refusals below
        // cannot be put down to an empty object.
        ASSERT_EQ(setKey(key.get(), row.keyParam, pattern(row.typeCode == ZK_DER_TYPE_RUX_KDF_KEY ? 32 : 16)), 0);
        const ZkU32 kinds[] = {ZK_DER_DECODE_ALGORITHM_ID, ZK_DER_DECODE_PUBLIC_KEY, ZK_DER_DECODE_PRIVATE_KEY,
                               ZK_DER_DECODE_IBE_PRIVATE, ZK_DER_DECODE_PARAMETERS, ZK_DER_DECODE_PKCS7_CONTENT};
        for (ZkU32 kind : kinds) {
            SCOPED_TRACE(kind);
            ZkDerCoderInfo info{};
            info.decode = ZkDerDecodeForm{kind, nullptr, nullptr};
            // Holds a live key pointer, so a decode that stored or cleared a result through the
            // argument would be caught by the comparison after the call.
            ZkKeyObject *slot = key.get();
            // The algorithm identifier kind is given the address of a pointer, while the other
            // kinds are given the key object itself.
            void *argument = kind == ZK_DER_DECODE_ALGORITHM_ID ? static_cast<void *>(&slot) : key.get();
            ZkClearErrorCtx(context.errors());
            EXPECT_EQ(row.coder(&info, argument, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
            EXPECT_EQ(slot, key.get());
            // For PKCS7 content only the returned status is checked, not the error record.
            if (kind != ZK_DER_DECODE_PKCS7_CONTENT)
                expectRecorded(context, row.function, ZK_ERROR_UNKNOWN_BER);
        }
        // Decode answers a null info block with the same refusal as anything else, where encode
        // and match report a null argument.
        EXPECT_EQ(row.coder(nullptr, nullptr, ZK_SEL_DER_DECODE), ZK_ERROR_UNKNOWN_BER);
        // Zeroed storage passed in place of an info block for the accepts calls, which must refuse
        // with a loaded key and with null alike.
        ZkU32 scratch[16] = {};
        EXPECT_EQ(row.coder(reinterpret_cast<ZkDerCoderInfo *>(scratch), key.get(), ZK_SEL_DER_ACCEPTS),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(row.coder(reinterpret_cast<ZkDerCoderInfo *>(scratch), nullptr, ZK_SEL_DER_ACCEPTS),
                  ZK_ERROR_UNKNOWN_BER);
        // A selector given as a bare number, with both pointers null, ends in the same refusal.
        EXPECT_EQ(row.coder(nullptr, nullptr, 802), ZK_ERROR_UNKNOWN_BER);
    }
}

// Through the generic operations: named by type code from the BER, encoded
// through ZkDerEncodeAlgId, and never built into an algorithm object.
TEST(KdfCoders, ThroughTheGenericOperations) {
    TestContext context;
    // The first coder owns neither identifier, so a correct type code requires the lookup to get
    // past a coder that does not match.
    ZkDerCoder list[] = {ZkDerCoderSHA1, ZkDerCoderRUXKDF, ZkDerCoderDUKPTBDK};
    for (const CoderRow &row : coderRows()) {
        SCOPED_TRACE(row.function);
        ZkU32 outLen = 0;
        // The measure-then-write rule has to survive the generic wrapper: a null buffer yields the
        // error together with the length, and the second call fills a buffer of exactly that size.
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, nullptr, 100, &outLen),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        ASSERT_EQ(outLen, row.der.size());
        Bytes out(outLen);
        ASSERT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, out.data(), outLen, &outLen), 0);
        EXPECT_EQ(out, row.der);

        ZkU32 typeCode = 0;
        ASSERT_EQ(ZkGetAlgorithmFromBer(context.ctx(), out.data(), outLen, list, 3, &typeCode), 0);
        EXPECT_EQ(typeCode, row.typeCode);

        // Uses the same list and bytes that have just yielded a type code, so the refusal to
        // create an object is not caused by an unknown identifier or a malformed encoding.
        ZkBerInfo berInfo{list, 3, out.data(), outLen};
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &berInfo, &object),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(object, nullptr);
    }
    // {arc}.6.1.3: known to neither.
    const Bytes other = fromHex("300C060A2B06010401983B060103");
    // Starts at 0, so the 0xFFFF expected below must be written by the lookup when it fails.
    ZkU32 typeCode = 0;
    EXPECT_EQ(ZkGetAlgorithmFromBer(context.ctx(), other.data(), static_cast<ZkU32>(other.size()), list, 3, &typeCode),
              ZK_ERROR_UNKNOWN_BER);
    EXPECT_EQ(typeCode, 0xFFFFu);
}

} // namespace
} // namespace kdf_keys_test
