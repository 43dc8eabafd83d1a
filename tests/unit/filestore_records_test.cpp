// Stored records of the key store and the stored form of symmetric keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/storage/filestorage/entrytypes.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace filestore_records_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::fromHex;
using qbr::test::TestContext;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// Frees a block of the memory table handed out by the store functions.
template <typename T>
void freeBlock(ZkLibCtx *ctx, T *block) {
    void *pointer = const_cast<void *>(static_cast<const void *>(block));
    ZkFree(ctx, &pointer);
}

Bytes field(const std::string &hex) { return hex == "-" ? Bytes{} : fromHex(hex); }

bool parseTime(const std::string &text, ZkTime &time) {
    if (text == "-")
        return false;
    std::sscanf(text.c_str(), "%d-%d-%d-%d-%d-%d", &time.year, &time.month, &time.day, &time.hour, &time.minute,
                &time.second);
    return true;
}

// Takes a record block of the memory table.
Bytes take(ZkLibCtx *ctx, std::uint8_t *record, std::uint32_t length) {
    Bytes bytes(record, record + length);
    freeBlock(ctx, record);
    return bytes;
}

struct Key {
    explicit Key(ZkLibCtx *ctx) { EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key), 0); }
    ~Key() { ZkDestroyKeyObject(&key); }
    bool empty() const { return key->typeWord == 0 && key->data == nullptr && key->attached[0].data == nullptr; }
    ZkKeyObject *key = nullptr;
};

TEST(FileStoreRecords, GoldensPerType) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    int seen = 0;
    for (const auto &line : qbr::test::readDataFile("filestore/records.txt")) {
        const auto &f = line.fields;
        const std::string where = "line " + std::to_string(line.lineNumber);
        std::uint8_t *record = nullptr;
        std::uint32_t length = 0;
        const Bytes expected = field(f.back());
        if (f[0] == "district-time" || f[0] == "district-full") {
            ZkTime time{}, start{}, end{};
            parseTime(f[1], time);
            const bool full = parseTime(f[2], start) && parseTime(f[3], end);
            const Bytes name = field(f[4]);
            ASSERT_EQ(CorxBuildCurrentDistRecordAlloc(ctx, &time, full ? &start : nullptr, full ? &end : nullptr,
                                                      reinterpret_cast<const char *>(name.data()),
                                                      static_cast<std::uint32_t>(name.size()), &record, &length),
                      0)
                << where;
            EXPECT_EQ(take(ctx, record, length), expected) << where;
            // And back, inside the validity.
            CorxCurrentDistrictRecord parsed{};
            ASSERT_EQ(CorxParseCurrentDistrictRecord(ctx, expected.data(), static_cast<std::uint32_t>(expected.size()),
                                                     1781000000u, &parsed),
                      0);
            EXPECT_EQ(parsed.time.year, time.year);
            EXPECT_EQ(parsed.time.second, time.second);
            EXPECT_EQ(parsed.hasName, full ? 1 : 0);
            if (full) {
                EXPECT_EQ(std::string(parsed.name, parsed.nameLength), std::string(name.begin(), name.end()));
            }
        } else if (f[0] == "params" || f[0] == "ietfparams" || f[0] == "policy") {
            ZkTime time{};
            parseTime(f[1], time);
            const Bytes text = field(f[2]);
            const char *prefix = f[0] == "params"       ? qbr::filestore::kParamsPrefixPkcs7
                                 : f[0] == "ietfparams" ? qbr::filestore::kParamsPrefixIetf
                                                        : nullptr;
            ASSERT_EQ(CorxBuildTimedRecordAlloc(ctx, &time, prefix, text.data(),
                                                static_cast<std::uint32_t>(text.size()), &record, &length),
                      0)
                << where;
            EXPECT_EQ(take(ctx, record, length), expected) << where;
            ZkTime back{};
            const std::uint8_t *body = nullptr;
            std::uint32_t bodyLength = 0;
            ASSERT_EQ(CorxReadTimedRecord(ctx, expected.data(), static_cast<std::uint32_t>(expected.size()), 9, &back,
                                          &body, &bodyLength),
                      0);
            EXPECT_EQ(Bytes(body, body + bodyLength), text);
            EXPECT_EQ(std::memcmp(&back, &time, sizeof time), 0);
        } else if (f[0] == "symkey") {
            const std::uint32_t keyType = static_cast<std::uint32_t>(std::stoul(f[1], nullptr, 16));
            const Bytes id = field(f[2]);
            const Bytes data = field(f[3]);
            ASSERT_EQ(CorxEncodeSymKeyDataAlloc(ctx, keyType, id.data(), static_cast<std::uint32_t>(id.size()),
                                                data.data(), static_cast<std::uint32_t>(data.size()), &record,
                                                &length),
                      0)
                << where;
            EXPECT_EQ(take(ctx, record, length), expected) << where;
            const std::uint8_t *idOut = nullptr;
            const std::uint8_t *dataOut = nullptr;
            std::uint32_t idLength = 0, dataLength = 0, typeOut = 0;
            ASSERT_EQ(CorxDecodeSymKeyData(ctx, expected.data(), static_cast<std::uint32_t>(expected.size()), &idOut,
                                           &idLength, &dataOut, &dataLength, &typeOut),
                      0)
                << where;
            EXPECT_EQ(typeOut, keyType);
            EXPECT_EQ(Bytes(idOut, idOut + idLength), id);
            EXPECT_EQ(Bytes(dataOut, dataOut + dataLength), data);
        } else if (f[0] == "keyandcert") {
            const Bytes pri = field(f[1]);
            const Bytes cert = field(f[2]);
            ASSERT_EQ(CorxEncodeKeyAndCertDerAlloc(ctx, pri.data(), static_cast<std::uint32_t>(pri.size()), cert.data(),
                                                   static_cast<std::uint32_t>(cert.size()), &record, &length),
                      0);
            EXPECT_EQ(take(ctx, record, length), expected) << where;
            const std::uint8_t *priOut = nullptr;
            const std::uint8_t *certOut = nullptr;
            std::uint32_t priLength = 0, certLength = 0;
            ASSERT_EQ(CorxDecodeKeyAndCertDer(ctx, expected.data(), static_cast<std::uint32_t>(expected.size()), &priOut,
                                              &priLength, &certOut, &certLength),
                      0);
            EXPECT_EQ(Bytes(priOut, priOut + priLength), pri);
            EXPECT_EQ(Bytes(certOut, certOut + certLength), cert);
        } else if (f[0] == "cache") {
            const Bytes key = field(f[1]);
            const Bytes value = field(f[2]);
            ASSERT_EQ(CorxBuildCacheRecordAlloc(ctx, key.data(), static_cast<std::uint32_t>(key.size()), value.data(),
                                                static_cast<std::uint32_t>(value.size()), &record, &length),
                      0);
            EXPECT_EQ(take(ctx, record, length), expected) << where;
            const std::uint8_t *k = nullptr;
            const std::uint8_t *v = nullptr;
            std::uint32_t kl = 0, vl = 0;
            ASSERT_EQ(CorxReadCacheRecord(ctx, expected.data(), static_cast<std::uint32_t>(expected.size()), &k, &kl, &v,
                                          &vl),
                      0);
            EXPECT_EQ(Bytes(k, k + kl), key);
            EXPECT_EQ(Bytes(v, v + vl), value);
        } else {
            FAIL() << "unknown record kind " << f[0] << " at " << where;
        }
        ++seen;
    }
    EXPECT_GE(seen, 15);
}

TEST(FileStoreRecords, RecordRulesAndRefusals) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    std::uint8_t *record = nullptr;
    std::uint32_t length = 0;
    const ZkTime time{2026, 1, 2, 3, 4, 5};
    const std::string exact = "-----BEGIN PKCS7";
    const std::string ietf = "-----BEGIN IETF PARAMS";
    EXPECT_EQ(CorxBuildTimedRecordAlloc(ctx, &time, qbr::filestore::kParamsPrefixPkcs7,
                                        reinterpret_cast<const std::uint8_t *>(exact.data()), 16, &record, &length),
              ZK_ERROR_INVALID_STORAGE_ENTRY);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(CorxBuildTimedRecordAlloc(ctx, &time, qbr::filestore::kParamsPrefixPkcs7,
                                        reinterpret_cast<const std::uint8_t *>(ietf.data()),
                                        static_cast<std::uint32_t>(ietf.size()), &record, &length),
              ZK_ERROR_INVALID_STORAGE_ENTRY);
    // A time with month 0 is now.
    const ZkTime unset{};
    ASSERT_EQ(CorxBuildTimedRecordAlloc(ctx, &unset, nullptr, nullptr, 0, &record, &length), 0);
    ASSERT_EQ(length, 9u);
    ZkTime now{};
    ASSERT_EQ(ZkGetTime(ctx, &now), 0);
    EXPECT_EQ(record[0] | (record[1] << 8), now.year);
    freeBlock(ctx, record);

    // Policy records need more than 9 bytes; parameter records at least 9.
    const Bytes nine(9, 1);
    const std::uint8_t *text = nullptr;
    std::uint32_t textLength = 0;
    EXPECT_EQ(CorxReadTimedRecord(ctx, nine.data(), 9, 9, nullptr, &text, &textLength), ZK_ERROR_FILE_READ);
    EXPECT_EQ(CorxReadTimedRecord(ctx, nine.data(), 9, 8, nullptr, &text, &textLength), 0);
    EXPECT_EQ(textLength, 0u);
    EXPECT_EQ(CorxReadTimedRecord(ctx, nine.data(), 8, 8, nullptr, &text, &textLength), ZK_ERROR_FILE_READ);

    // Cache records: the key must fit.
    const std::uint8_t *k = nullptr;
    const std::uint8_t *v = nullptr;
    std::uint32_t kl = 0, vl = 0;
    const Bytes shortRecord = {3, 0, 0};
    EXPECT_EQ(CorxReadCacheRecord(ctx, shortRecord.data(), 3, &k, &kl, &v, &vl), ZK_ERROR_INVALID_STORAGE_ENTRY);
    const Bytes longKey = {5, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(CorxReadCacheRecord(ctx, longKey.data(), 8, &k, &kl, &v, &vl), ZK_ERROR_INVALID_STORAGE_ENTRY);
    EXPECT_EQ(k, nullptr);
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 1};
    EXPECT_EQ(CorxReadCacheRecord(ctx, huge.data(), 5, &k, &kl, &v, &vl), ZK_ERROR_INVALID_STORAGE_ENTRY);
}

Bytes districtRecord(const ZkTime &start, const ZkTime &end, const std::string &name) {
    Bytes record;
    auto put = [&](const ZkTime &t) {
        record.push_back(static_cast<unsigned char>(t.year));
        record.push_back(static_cast<unsigned char>(t.year >> 8));
        record.push_back(static_cast<unsigned char>(t.year >> 16));
        record.push_back(static_cast<unsigned char>(t.year >> 24));
        for (int v : {t.month, t.day, t.hour, t.minute, t.second})
            record.push_back(static_cast<unsigned char>(v));
    };
    put(ZkTime{2026, 12, 1, 0, 0, 0});
    put(start);
    put(end);
    record.insert(record.end(), name.begin(), name.end());
    return record;
}

TEST(FileStoreRecords, CurrentDistrictValidityDecidesTheName) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    std::uint64_t now = 0;
    const ZkTime nowTime{2026, 12, 15, 12, 0, 0};
    ASSERT_EQ(ZkConvertTimeToSeconds(ctx, &nowTime, &now), 0);
    struct Case {
        const char *what;
        ZkTime start;
        ZkTime end;
        std::string name;
        int status;
        int hasName;
    };
    const Case cases[] = {
        {"inside", {2026, 1, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, "d.qro#1", 0, 1},
        {"starts in 12 hours", {2026, 12, 16, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, "d.qro#1", 0, 1},
        {"starts in exactly a day", {2026, 12, 16, 12, 0, 0}, {2027, 1, 1, 0, 0, 0}, "d.qro#1", 0, 1},
        {"starts in a day and a second", {2026, 12, 16, 12, 0, 1}, {2027, 1, 1, 0, 0, 0}, "d.qro#1", 0, 0},
        {"ended a second ago", {2026, 1, 1, 0, 0, 0}, {2026, 12, 15, 11, 59, 59}, "d.qro#1", 0, 0},
        {"ends now", {2026, 1, 1, 0, 0, 0}, {2026, 12, 15, 12, 0, 0}, "d.qro#1", 0, 1},
        {"start does not convert", {2026, 13, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, "d.qro#1", 0, 0},
        {"end does not convert", {2026, 1, 1, 0, 0, 0}, {1969, 1, 1, 0, 0, 0}, "d.qro#1", 0, 0},
        {"empty name", {2026, 1, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, "", 0, 0},
        {"NUL in the name", {2026, 1, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, std::string("d\0x", 3),
         ZK_ERROR_INVALID_STORAGE_ENTRY, 0},
    };
    for (const Case &c : cases) {
        const Bytes record = districtRecord(c.start, c.end, c.name);
        CorxCurrentDistrictRecord out{};
        EXPECT_EQ(CorxParseCurrentDistrictRecord(ctx, record.data(), static_cast<std::uint32_t>(record.size()), now, &out),
                  c.status)
            << c.what;
        EXPECT_EQ(out.hasName, c.hasName) << c.what;
        EXPECT_EQ(out.hasTime, c.status == 0 ? 1 : 0) << c.what;
        if (c.hasName) {
            EXPECT_EQ(std::string(out.name, out.nameLength), c.name) << c.what;
        }
    }
    // Lengths: empty is no record; below 9 and 10 to 26 are refused.
    const Bytes full = districtRecord({2026, 1, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, "n");
    for (std::uint32_t n = 0; n < 28; ++n) {
        CorxCurrentDistrictRecord out{};
        const int status = CorxParseCurrentDistrictRecord(ctx, full.data(), n, now, &out);
        if (n == 0 || n == 9 || n == 27) {
            EXPECT_EQ(status, 0) << n;
            EXPECT_EQ(out.hasTime, n == 0 ? 0 : 1) << n;
            EXPECT_EQ(out.hasName, 0) << n;
        } else {
            EXPECT_EQ(status, ZK_ERROR_INVALID_STORAGE_ENTRY) << n;
            EXPECT_EQ(out.hasTime, 0) << n;
        }
    }
}

TEST(SymmetricKeyForm, SerializeRoundTripAndOutputBufferRule) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    const Bytes golden = fromHex(
        "302a02050081800000040f300d0201040408746573742e71726f0410000102030405060708090a0b0c0d0e0f");
    Key key(ctx);
    ASSERT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), static_cast<ZkU32>(golden.size()), key.key), 0);
    EXPECT_EQ(key.key->typeWord, 0x81800000u);
    ZkItem *bytes = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key.key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&bytes)), 0);
    EXPECT_EQ(toHex(bytes->data, bytes->len), "000102030405060708090a0b0c0d0e0f");
    ZkItem *id = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key.key, ZkKeyParamEncodedIdentity, reinterpret_cast<void **>(&id)), 0);
    EXPECT_EQ(toHex(id->data, id->len), "300d0201040408746573742e71726f");

    ZkU32 length = 0;
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, key.key, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, golden.size());
    Bytes small(golden.size() - 1, 0xEE);
    length = 0;
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, key.key, small.data(), static_cast<ZkU32>(small.size()), &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, golden.size());
    EXPECT_EQ(small, Bytes(golden.size() - 1, 0xEE));
    Bytes out(golden.size() + 4, 0);
    ASSERT_EQ(ZkSerializeSymmetricKey(ctx, key.key, out.data(), static_cast<ZkU32>(out.size()), &length), 0);
    out.resize(length);
    EXPECT_EQ(out, golden);

    // An AES key loaded by its parameter, without an identity.
    Key plain(ctx);
    const Bytes aes(32, 0x42);
    ZkItem item{const_cast<unsigned char *>(aes.data()), 32};
    ASSERT_EQ(ZkSetKeyParam(plain.key, ZkKeyParamAES, &item), 0);
    out.assign(64, 0);
    ASSERT_EQ(ZkSerializeSymmetricKey(ctx, plain.key, out.data(), 64, &length), 0);
    out.resize(length);
    EXPECT_EQ(toHex(out), "302b0205008180000004000420" + toHex(aes));
}

TEST(SymmetricKeyForm, SerializeRefusals) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    ZkU32 length = 7;
    Key empty(ctx);
    Bytes buffer(64);
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, empty.key, buffer.data(), 64, &length), ZK_ERROR_INVALID_STORAGE_ENTRY);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ZkSerializeSymmetricKey(nullptr, empty.key, buffer.data(), 64, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, nullptr, buffer.data(), 64, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, empty.key, buffer.data(), 64, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, reinterpret_cast<ZkKeyObject *>(ctx), buffer.data(), 64, &length),
              ZK_ERROR_INVALID_KEY_OBJ);

    Key aes(ctx);
    const Bytes bytes(16, 1);
    ZkItem item{const_cast<unsigned char *>(bytes.data()), 16};
    ASSERT_EQ(ZkSetKeyParam(aes.key, ZkKeyParamAES, &item), 0);
    const std::uint32_t word = aes.key->typeWord;
    aes.key->typeWord = word | 0x64000000u; // the refused kind
    EXPECT_EQ(ZkSerializeSymmetricKey(ctx, aes.key, buffer.data(), 64, &length), ZK_ERROR_UNSUPPORTED);
    aes.key->typeWord = word;
}

TEST(SymmetricKeyForm, BadStoredFormsLeaveTheKeyEmpty) {
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    const Bytes golden = fromHex("301402050081800000040301020304060a0b0c0d0e0f");
    {
        Key key(ctx);
        ASSERT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), static_cast<ZkU32>(golden.size()), key.key), 0);
    }
    struct Case {
        const char *what;
        std::string hex;
        int status;
    };
    const Case cases[] = {
        {"trailing byte", "301402050081800000040301020304060a0b0c0d0e0f00", ZK_ERROR_UNKNOWN_BER},
        {"long-form length", "30811402050081800000040301020304060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"indefinite length", "30800205008180000004030102030406" "0a0b0c0d0e0f0000", ZK_ERROR_UNKNOWN_BER},
        {"SET instead of SEQUENCE", "311402050081800000040301020304060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"negative keyType", "3010020181040301020304060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"redundant zero", "3011020200050403010203" "04060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"six-byte keyType", "3015020600008180000004030102030406" "0a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"five bytes without a leading zero", "3014020501818000000403010203" "04060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"empty keyType", "300f0200040301020304060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"missing keyData", "300c02050081800000040301020304", ZK_ERROR_UNKNOWN_BER},
        {"extra element", "301602050081800000040301020304060a0b0c0d0e0f0500", ZK_ERROR_UNKNOWN_BER},
        {"inner length past the end", "301402050081800000040901020304060a0b0c0d0e0f", ZK_ERROR_UNKNOWN_BER},
        {"not symmetric (keyType 5)", "300f020105040301020304050a0b0c0d0e", ZK_ERROR_INVALID_STORAGE_ENTRY},
        {"wrapped key", "3014020500a5000000040301020304060a0b0c0d0e0f", ZK_ERROR_UNSUPPORTED},
        {"held elsewhere", "3014020500c1800000040301020304060a0b0c0d0e0f", ZK_ERROR_INVALID_STORAGE_ENTRY},
        {"empty key bytes", "300e0205008180000004030102030400", ZK_ERROR_INVALID_STORAGE_ENTRY},
        {"empty", "", ZK_ERROR_UNKNOWN_BER},
    };
    for (const Case &c : cases) {
        Key key(ctx);
        const Bytes der = fromHex(c.hex);
        const unsigned char none = 0;
        EXPECT_EQ(ZkDeserializeSymmetricKey(ctx, der.empty() ? &none : der.data(), static_cast<ZkU32>(der.size()),
                                            key.key),
                  c.status)
            << c.what;
        EXPECT_TRUE(key.empty()) << c.what;
    }
    // Every truncation of a good form.
    for (std::size_t n = 0; n < golden.size(); ++n) {
        Key key(ctx);
        EXPECT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), static_cast<ZkU32>(n), key.key), ZK_ERROR_UNKNOWN_BER)
            << n;
        EXPECT_TRUE(key.empty()) << n;
    }
    // A loaded key is not loaded again, and keeps what it had.
    Key loaded(ctx);
    ASSERT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), static_cast<ZkU32>(golden.size()), loaded.key), 0);
    EXPECT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), static_cast<ZkU32>(golden.size()), loaded.key),
              ZK_ERROR_INVALID_STORAGE_ENTRY);
    EXPECT_EQ(loaded.key->typeWord, 0x81800000u);
    Key other(ctx);
    EXPECT_EQ(ZkDeserializeSymmetricKey(nullptr, golden.data(), 4, other.key), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDeserializeSymmetricKey(ctx, nullptr, 4, other.key), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDeserializeSymmetricKey(ctx, golden.data(), 4, nullptr), ZK_ERROR_NULL_ARG);
}

// openssl asn1parse -genconf of a configuration: the DER.
Bytes generate(const std::string &config) {
    qbr::test::TempFile conf, der;
    EXPECT_TRUE(qbr::test::writeFile(conf.path(), Bytes(config.begin(), config.end())));
    qbr::test::runCommand("openssl asn1parse -genconf " + conf.path() + " -noout -out " + der.path());
    return qbr::test::readFile(der.path());
}

std::string asn1parse(const Bytes &der, int &status) {
    qbr::test::TempFile file;
    EXPECT_TRUE(qbr::test::writeFile(file.path(), der));
    return qbr::test::runCommand("openssl asn1parse -inform DER -in " + file.path() + " 2>&1", status);
}

TEST(SymmetricKeyForm, InteropWithOpensslAsn1parse) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    TestContext tc;
    ZkLibCtx *ctx = tc.ctx();
    const Bytes sym = generate(
        "asn1=SEQUENCE:k\n[k]\nkeyType=INTEGER:0x81800000\n"
        "encodedID=FORMAT:HEX,OCTETSTRING:300d0201040408746573742e71726f\n"
        "keyData=FORMAT:HEX,OCTETSTRING:00112233445566778899aabbccddeeff\n");
    ASSERT_FALSE(sym.empty());
    Key key(ctx);
    ASSERT_EQ(ZkDeserializeSymmetricKey(ctx, sym.data(), static_cast<ZkU32>(sym.size()), key.key), 0);
    ZkItem *bytes = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key.key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&bytes)), 0);
    EXPECT_EQ(toHex(bytes->data, bytes->len), "00112233445566778899aabbccddeeff");

    const Bytes pair = generate(
        "asn1=SEQUENCE:p\n[p]\npriKey=FORMAT:HEX,OCTETSTRING:3003020101\ncert=FORMAT:HEX,OCTETSTRING:30053003020102\n");
    const std::uint8_t *pri = nullptr;
    const std::uint8_t *cert = nullptr;
    std::uint32_t priLength = 0, certLength = 0;
    ASSERT_EQ(CorxDecodeKeyAndCertDer(ctx, pair.data(), static_cast<std::uint32_t>(pair.size()), &pri, &priLength,
                                      &cert, &certLength),
              0);
    EXPECT_EQ(toHex(pri, priLength), "3003020101");
    EXPECT_EQ(toHex(cert, certLength), "30053003020102");

    // Ours parse with openssl, keyType 5 and 0x80000001 among them.
    for (std::uint32_t keyType : {5u, 0x80000001u, 0x81800000u, 0xFFFFFFFFu}) {
        std::uint8_t *der = nullptr;
        std::uint32_t length = 0;
        const Bytes id(200, 0x30);
        const Bytes data(16, 9);
        ASSERT_EQ(CorxEncodeSymKeyDataAlloc(ctx, keyType, id.data(), 200, data.data(), 16, &der, &length), 0);
        const Bytes ours = take(ctx, der, length);
        int status = -1;
        const std::string text = asn1parse(ours, status);
        EXPECT_EQ(status, 0) << text;
        char expected[32];
        std::snprintf(expected, sizeof expected, ":%02X", static_cast<unsigned>(keyType & 0xFF));
        EXPECT_NE(text.find("INTEGER"), std::string::npos) << text;
        EXPECT_NE(text.find("OCTET STRING"), std::string::npos) << text;
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
    }
    std::uint8_t *der = nullptr;
    std::uint32_t length = 0;
    const Bytes big(300, 1);
    ASSERT_EQ(CorxEncodeKeyAndCertDerAlloc(ctx, big.data(), 300, big.data(), 20, &der, &length), 0);
    int status = -1;
    const std::string text = asn1parse(take(ctx, der, length), status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

} // namespace
} // namespace filestore_records_test
