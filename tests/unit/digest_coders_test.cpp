// digest_coders_test.cpp - the digest and HMAC coders.
//
// The table of coder_digest_table.txt (written out by hand from the
// identifiers' registrations) against what each coder writes, which is built
// from the library's OID table: measuring and writing, `openssl asn1parse`
// naming every output, decoding into objects that give the known answers of
// FIPS 180-4, RFC 1321 and RFC 2202, matching, the refusals, and the error
// record of every non-zero answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace digest_coders_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

struct NamedCoder {
    const char *name;
    ZkDerCoder coder;
};
const NamedCoder kCoders[] = {
    {"SHA1", ZkDerCoderSHA1},          {"SHA224", ZkDerCoderSHA224}, {"SHA256", ZkDerCoderSHA256},
    {"SHA512", ZkDerCoderSHA512},      {"MD5", ZkDerCoderMD5},       {"HMACwSHA1", ZkDerCoderHMACwSHA1},
    {"HMACwMD5", ZkDerCoderHMACwMD5},
};

struct NamedImpl {
    const char *name;
    ZkAlgorithmImpl impl;
};
const NamedImpl kImpls[] = {
    {"SHA1", ZkAlgorithmImplSHA1},     {"SHA224", ZkAlgorithmImplSHA224}, {"SHA256", ZkAlgorithmImplSHA256},
    {"SHA512", ZkAlgorithmImplSHA512}, {"MD5", ZkAlgorithmImplMD5},       {"HMAC", ZkAlgorithmImplHMAC},
};

ZkDerCoder coderNamed(const std::string &name) {
    for (const NamedCoder &c : kCoders)
        if (name == c.name)
            return c.coder;
    ADD_FAILURE() << "no coder " << name;
    return nullptr;
}

ZkAlgorithmImpl implNamed(const std::string &name) {
    for (const NamedImpl &i : kImpls)
        if (name == i.name)
            return i.impl;
    ADD_FAILURE() << "no implementation " << name;
    return nullptr;
}

// One row of coder_digest_table.txt.
struct CoderRow {
    int line;
    std::string name;
    ZkDerCoder coder;
    Bytes der;
    ZkU32 type;
    std::string build;
    ZkAlgorithmImpl matchImpl;
    std::string opensslName;
    bool hmac;
    Bytes key, message, expected;
};

std::vector<CoderRow> coderTable() {
    std::vector<CoderRow> rows;
    for (const auto &line : readDataFile("der/coder_digest_table.txt")) {
        EXPECT_EQ(line.fields.size(), 9u) << "line " << line.lineNumber;
        if (line.fields.size() != 9)
            continue;
        const auto &f = line.fields;
        rows.push_back(CoderRow{line.lineNumber, f[0], coderNamed(f[0]), fromHex(f[1]),
                                static_cast<ZkU32>(std::stoul(f[2])), f[3], implNamed(f[4]), f[5], f[3] == "HMAC",
                                f[6] == "-" ? Bytes{} : fromHex(f[6]), fromHex(f[7]), fromHex(f[8])});
    }
    EXPECT_EQ(rows.size(), 7u);
    return rows;
}

const CoderRow *rowNamed(const std::vector<CoderRow> &rows, const std::string &name) {
    for (const CoderRow &row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

// The identifier's content octets inside a short-form AlgorithmIdentifier.
Bytes oidOf(const Bytes &der) { return Bytes(der.begin() + 4, der.begin() + 4 + der[3]); }

std::string hexOf(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

class DigestCoders : public ::testing::Test {
protected:
    // The digest or MAC of the row's message through an object.
    Bytes run(ZkAlgorithmObject *object, const CoderRow &row) {
        unsigned char out[64];
        ZkU32 length = 0;
        if (!row.hmac) {
            EXPECT_EQ(ZkDigestInit(object), 0);
            EXPECT_EQ(ZkDigestFinal(object, row.message.data(), static_cast<ZkU32>(row.message.size()), out,
                                    sizeof out, &length),
                      0);
            return Bytes(out, out + length);
        }
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        ZkItem item{const_cast<unsigned char *>(row.key.data()), static_cast<ZkU32>(row.key.size())};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamHMAC, &item), 0);
        EXPECT_EQ(ZkMACInit(object, key), 0);
        EXPECT_EQ(ZkMACFinal(object, row.message.data(), static_cast<ZkU32>(row.message.size()), out, sizeof out,
                             &length),
                  0);
        ZkDestroyKeyObject(&key);
        return Bytes(out, out + length);
    }

    // The innermost entry of the thread's current error.
    const ZkErrorStackEntry *lastEntry() const {
        ZkErrorStack *record = context.lastError();
        return record != nullptr && record->entryCount > 0 ? &record->entries[0] : nullptr;
    }

    void expectRecorded(int status, const std::string &coderName) {
        const ZkErrorStackEntry *entry = lastEntry();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->status, static_cast<ZkU32>(status));
        ASSERT_NE(entry->functionName, nullptr);
        EXPECT_EQ(std::string(entry->functionName), "ZkDerCoder" + coderName);
    }

    TestContext context;
};

TEST_F(DigestCoders, TableAgreesWithTheLibrarysIdentifiers) {
    // The written-out DER is SEQUENCE { OID, NULL } with short lengths...
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        ASSERT_GE(row.der.size(), 6u);
        EXPECT_EQ(row.der[0], 0x30);
        EXPECT_EQ(row.der[1], row.der.size() - 2);
        EXPECT_EQ(row.der[2], 0x06);
        EXPECT_EQ(row.der[3], row.der.size() - 6);
        EXPECT_EQ(Bytes(row.der.end() - 2, row.der.end()), fromHex("0500"));
        // ...and CorxEncodeAlgId, the hand-written encoder, writes the same
        // from the identifier alone.
        const Bytes oid = oidOf(row.der);
        Bytes built(row.der.size() + 4, 0);
        ZkU32 length = 0;
        ASSERT_EQ(CorxEncodeAlgId(context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), nullptr, 0, 1,
                                  built.data(), static_cast<ZkU32>(built.size()), &length),
                  0);
        built.resize(length);
        EXPECT_EQ(built, row.der);
    }
}

TEST_F(DigestCoders, MeasureThenWriteGivesTheTablesOctets) {
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        const ZkU32 size = static_cast<ZkU32>(row.der.size());
        ZkU32 length = 0;
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, size);
        expectRecorded(ZK_ERROR_BUFFER_TOO_SMALL, row.name);

        // One octet short: nothing written.
        Bytes out(size - 1, 0xA5);
        length = 0;
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, out.data(), size - 1, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, size);
        EXPECT_EQ(out, Bytes(size - 1, 0xA5));

        // Exactly the size, then a larger buffer: the table's octets only.
        out.assign(size + 3, 0xA5);
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, out.data(), size, &length), 0);
        EXPECT_EQ(length, size);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), row.der);
        EXPECT_EQ(Bytes(out.begin() + size, out.end()), Bytes(3, 0xA5));
        out.assign(size + 3, 0xA5);
        EXPECT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, out.data(), size + 3, &length), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), row.der);
    }
}

TEST_F(DigestCoders, OpensslParsesAndNamesEveryOutput) {
    char pattern[] = "/tmp/digest_coders_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        Bytes out(row.der.size());
        ZkU32 length = 0;
        ASSERT_EQ(ZkDerEncodeAlgId(context.ctx(), row.coder, nullptr, out.data(), static_cast<ZkU32>(out.size()),
                                   &length),
                  0);
        const std::string path = dir + "/" + row.name + ".der";
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char *>(out.data()), length);
        }
        const std::string command = "openssl asn1parse -inform DER -in '" + path + "' 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        EXPECT_EQ(pclose(pipe), 0) << text;
        EXPECT_NE(text.find("OBJECT            :" + row.opensslName + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("NULL"), std::string::npos) << text;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(DigestCoders, DecodeBuildsWorkingObjects) {
    const ZkDerCoderArray defaults = CorxDefaultDerCoders();
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        // Through the coder alone, and through the whole default list.
        ZkDerCoder alone[] = {row.coder};
        for (ZkBerInfo info : {ZkBerInfo{alone, 1, row.der.data(), static_cast<ZkU32>(row.der.size())},
                               ZkBerInfo{defaults.coders, defaults.count, row.der.data(),
                                         static_cast<ZkU32>(row.der.size())}}) {
            ZkAlgorithmObject *object = nullptr;
            ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object), 0);
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->algClass, row.hmac ? ZK_ALG_CLASS_MAC : ZK_ALG_CLASS_DIGEST);
            EXPECT_EQ(hexOf(run(object, row)), hexOf(row.expected));
            ZkDestroyAlgorithmObject(&object);
        }
    }
}

TEST_F(DigestCoders, DecodeTableOverTheDefaultList) {
    const std::vector<CoderRow> rows = coderTable();
    const ZkDerCoderArray defaults = CorxDefaultDerCoders();
    for (const auto &line : readDataFile("der/coder_digest_decode.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 3u);
        const Bytes ber = fromHex(line.fields[0]);
        const int expected = std::stoi(line.fields[1]);
        ZkBerInfo info{defaults.coders, defaults.count, ber.data(), static_cast<ZkU32>(ber.size())};
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &info, &object), expected);
        if (expected != 0) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        const CoderRow *row = rowNamed(rows, line.fields[2]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(hexOf(run(object, *row)), hexOf(row->expected));
        ZkDestroyAlgorithmObject(&object);
    }
}

TEST_F(DigestCoders, MatchReportsTypeAndImplementation) {
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        const Bytes oid = oidOf(row.der);
        ZkU32 type = 0;
        ZkDerParamFunction paramFn = reinterpret_cast<ZkDerParamFunction>(&abort);
        ZkAlgorithmImpl implFn = nullptr;
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &type, &paramFn,
                                    &implFn};
        EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(paramFn, nullptr);
        EXPECT_EQ(implFn, row.matchImpl);
        // Both outputs may be left out; the position does not matter.
        type = 0;
        info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 5, &type, nullptr,
                                    nullptr};
        EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), 0);
        EXPECT_EQ(type, row.type);

        // Every other coder of the table refuses this identifier; the
        // identifier one octet shorter or longer is nobody's.
        for (const CoderRow &other : coderTable()) {
            if (other.name == row.name)
                continue;
            type = 0;
            info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &type, nullptr,
                                        nullptr};
            EXPECT_EQ(other.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER) << other.name;
            expectRecorded(ZK_ERROR_UNKNOWN_BER, other.name);
            EXPECT_EQ(type, 0u);
        }
        Bytes longer = oid;
        longer.push_back(0x01);
        for (ZkU32 length : {static_cast<ZkU32>(oid.size() - 1), static_cast<ZkU32>(longer.size())}) {
            type = 0;
            info.match = ZkDerMatchForm{context.ctx(), longer.data(), length, 2, &type, nullptr, nullptr};
            EXPECT_EQ(row.coder(&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
            EXPECT_EQ(type, 0u);
        }
    }
}

TEST_F(DigestCoders, Sha384IsNobodysInTheDefaultList) {
    const Bytes der = fromHex("300D06096086480165030402020500");
    const Bytes oid = oidOf(der);
    const ZkDerCoderArray defaults = CorxDefaultDerCoders();
    for (ZkU32 i = 0; i < defaults.count; ++i) {
        SCOPED_TRACE("coder " + std::to_string(i));
        ZkU32 type = 0;
        ZkDerCoderInfo info{};
        info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &type, nullptr,
                                    nullptr};
        EXPECT_EQ(defaults.coders[i](&info, nullptr, ZK_SEL_DER_MATCH), ZK_ERROR_UNKNOWN_BER);
        ZkDerCoder one[] = {defaults.coders[i]};
        ZkBerInfo berInfo{one, 1, der.data(), static_cast<ZkU32>(der.size())};
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), ZkAlgorithmImplAlgId, &berInfo, &object),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(DigestCoders, RefusalsAndArgumentErrorsAreRecorded) {
    for (const CoderRow &row : coderTable()) {
        SCOPED_TRACE(row.name);
        const Bytes oid = oidOf(row.der);
        ZkU32 length = 0;
        unsigned char out[32];
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(context.ctx(), nullptr, nullptr, &object), 0);
        int dummy = 0;
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);

        struct Case {
            const char *what;
            ZkU32 selector;
            ZkDerCoderInfo info;
            void *object;
            int status;
        };
        std::vector<Case> cases;
        ZkDerCoderInfo info{};
        info.encode = ZkDerEncodeForm{context.ctx(), nullptr, out, sizeof out, &length};
        cases.push_back({"encode with an object argument", ZK_SEL_DER_ENCODE, info, &dummy, ZK_ERROR_NON_NULL_ARG});
        info.encode = ZkDerEncodeForm{context.ctx(), object, out, sizeof out, &length};
        cases.push_back({"encode with an object in the info", ZK_SEL_DER_ENCODE, info, nullptr, ZK_ERROR_NON_NULL_ARG});
        info.encode = ZkDerEncodeForm{context.ctx(), nullptr, out, sizeof out, nullptr};
        cases.push_back({"encode without outLen", ZK_SEL_DER_ENCODE, info, nullptr, ZK_ERROR_NULL_ARG});
        ZkU32 type = 0;
        info = ZkDerCoderInfo{};
        info.match = ZkDerMatchForm{context.ctx(), oid.data(), static_cast<ZkU32>(oid.size()), 2, &type, nullptr,
                                    nullptr};
        cases.push_back({"match with an object argument", ZK_SEL_DER_MATCH, info, &dummy, ZK_ERROR_NON_NULL_ARG});
        cases.push_back({"accepts", ZK_SEL_DER_ACCEPTS, info, object, ZK_ERROR_UNKNOWN_BER});
        info.match.typeCode = nullptr;
        cases.push_back({"match without a type output", ZK_SEL_DER_MATCH, info, nullptr, ZK_ERROR_NULL_ARG});
        info.match.typeCode = &type;
        info.match.oid = nullptr;
        cases.push_back({"match without an identifier", ZK_SEL_DER_MATCH, info, nullptr, ZK_ERROR_NULL_ARG});
        info = ZkDerCoderInfo{};
        info.decode = ZkDerDecodeForm{ZK_DER_DECODE_ALGORITHM_ID, nullptr, nullptr};
        cases.push_back({"decode without an object argument", ZK_SEL_DER_DECODE, info, nullptr, ZK_ERROR_NULL_ARG});
        // Key and parameter decodes pass the object itself, not a slot: the
        // kind must be looked at before the object argument is read.
        for (ZkU32 kind : {ZK_DER_DECODE_PUBLIC_KEY, ZK_DER_DECODE_PRIVATE_KEY, ZK_DER_DECODE_IBE_PRIVATE,
                           ZK_DER_DECODE_PARAMETERS, ZK_DER_DECODE_PKCS7_CONTENT}) {
            info.decode.kind = kind;
            cases.push_back({"decode of another kind", ZK_SEL_DER_DECODE, info, key, ZK_ERROR_UNKNOWN_BER});
        }

        for (Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(row.coder(&c.info, c.object, c.selector), c.status);
            // A decode without an object names no context to record in.
            if (c.object != nullptr || c.selector != ZK_SEL_DER_DECODE)
                expectRecorded(c.status, row.name);
        }
        EXPECT_EQ(row.coder(nullptr, nullptr, ZK_SEL_DER_ENCODE), ZK_ERROR_NULL_ARG);
        EXPECT_EQ(row.coder(nullptr, nullptr, 999), ZK_ERROR_UNKNOWN_BER);
        // None of these touched the object.
        EXPECT_EQ(object->algClass, 0);
        EXPECT_EQ(key->typeWord, 0u);
        ZkDestroyAlgorithmObject(&object);
        ZkDestroyKeyObject(&key);
    }
}

} // namespace
} // namespace digest_coders_test
