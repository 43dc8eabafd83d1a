// The auth envelope of records stored under a credential, opened with the
// openssl command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/providers/storage/filestorage/envelope.h"
#include "qbr-core/providers/storage/filestorage/store_labels.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace {

using qbr::test::fromHex;
using qbr::test::TestContext;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// A context with a seeded default random object.
class EnvelopeContext : public TestContext {
public:
    EnvelopeContext() {
        ZkRandomObject *random = nullptr;
        EXPECT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        EXPECT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random), 0);
        ZkDestroyRandomObject(&random);
    }
};

int wrap(ZkLibCtx *ctx, const Bytes &record, const Bytes &auth, ZkTime *time, Bytes &out) {
    std::uint8_t *block = nullptr;
    std::uint32_t length = 0;
    const int status = CorxProcessAuthContentsAlloc(ctx, 1, record.data(), static_cast<std::uint32_t>(record.size()),
                                                    time, auth.data(), static_cast<std::uint32_t>(auth.size()), &block,
                                                    &length);
    out.clear();
    if (status == 0) {
        out.assign(block, block + length);
        void *pointer = block;
        ZkFree(ctx, &pointer);
    } else {
        EXPECT_EQ(block, nullptr);
    }
    return status;
}

int unwrap(ZkLibCtx *ctx, const Bytes &envelope, const Bytes &auth, ZkTime *time, Bytes &out) {
    std::uint8_t *block = nullptr;
    std::uint32_t length = 7;
    const unsigned char none = 0;
    const int status = CorxProcessAuthContentsAlloc(ctx, 2, envelope.empty() ? &none : envelope.data(),
                                                    static_cast<std::uint32_t>(envelope.size()), time, auth.data(),
                                                    static_cast<std::uint32_t>(auth.size()), &block, &length);
    out.clear();
    if (status == 0) {
        out.assign(block, block + length);
        void *pointer = block;
        ZkFree(ctx, &pointer);
    } else {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, 0u);
    }
    return status;
}

Bytes sha256(const Bytes &data) {
    qbr::test::TempFile in, out;
    EXPECT_TRUE(qbr::test::writeFile(in.path(), data));
    qbr::test::runCommand("openssl dgst -sha256 -binary -out " + out.path() + " " + in.path());
    return qbr::test::readFile(out.path());
}

TEST(AuthEnvelope, LengthsAndOpenslOpensThem) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    EnvelopeContext tc;
    const Bytes auth = fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    ZkTime time{2026, 12, 15, 10, 11, 12};
    struct Case {
        std::size_t recordLength;
        std::size_t envelopeLength;
    };
    for (const Case c : {Case{0, 49}, Case{6, 49}, Case{7, 65}, Case{22, 65}, Case{23, 81}, Case{100, 145}}) {
        Bytes record(c.recordLength);
        for (std::size_t i = 0; i < record.size(); ++i)
            record[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes envelope;
        ASSERT_EQ(wrap(tc.ctx(), record, auth, &time, envelope), 0);
        ASSERT_EQ(envelope.size(), c.envelopeLength) << c.recordLength;
        EXPECT_EQ(qbr::filestore::envelopeLength(c.recordLength), c.envelopeLength);
        EXPECT_EQ(envelope[0], 1);

        // k = SHA-256(auth | label); key = k[0..16); check = SHA-256(key)[0..16).
        Bytes input = auth;
        input.insert(input.end(), qbr::filestore::kEnvelopeLabel, qbr::filestore::kEnvelopeLabel + 16);
        const Bytes k = sha256(input);
        ASSERT_EQ(k.size(), 32u);
        const Bytes key(k.begin(), k.begin() + 16);
        const Bytes check = sha256(key);
        const Bytes iv(envelope.begin() + 1, envelope.begin() + 17);
        const Bytes body(envelope.begin() + 17, envelope.end());
        auto plain = qbr::test::opensslFilter("enc -d -aes-128-cbc -K " + toHex(key) + " -iv " + toHex(iv), body);
        ASSERT_TRUE(plain.has_value());
        ASSERT_EQ(plain->size(), 25 + c.recordLength);
        EXPECT_EQ(Bytes(plain->begin(), plain->begin() + 16), Bytes(check.begin(), check.begin() + 16));
        EXPECT_EQ(toHex(Bytes(plain->begin() + 16, plain->begin() + 25)), "ea0700000c0f0a0b0c");
        EXPECT_EQ(Bytes(plain->begin() + 25, plain->end()), record);

        ZkTime back{};
        Bytes opened;
        ASSERT_EQ(unwrap(tc.ctx(), envelope, auth, &back, opened), 0);
        EXPECT_EQ(opened, record);
        EXPECT_EQ(std::memcmp(&back, &time, sizeof time), 0);
    }
}

TEST(AuthEnvelope, EveryWrongEnvelopeReadsAsMissing) {
    EnvelopeContext tc;
    const Bytes auth(32, 0x11);
    const Bytes other(32, 0x12);
    const Bytes record = {'s', 'e', 'c', 'r', 'e', 't', '!'};
    Bytes envelope, opened;
    ASSERT_EQ(wrap(tc.ctx(), record, auth, nullptr, envelope), 0);
    ASSERT_EQ(envelope.size(), 65u);
    EXPECT_EQ(unwrap(tc.ctx(), envelope, other, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(unwrap(tc.ctx(), envelope, {}, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND);
    for (unsigned char version : {0, 2, 0x81, 0xFF}) {
        Bytes foreign = envelope;
        foreign[0] = version;
        EXPECT_EQ(unwrap(tc.ctx(), foreign, auth, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND) << int(version);
    }
    for (std::size_t n = 0; n < envelope.size(); ++n) {
        const Bytes truncated(envelope.begin(), envelope.begin() + n);
        EXPECT_EQ(unwrap(tc.ctx(), truncated, auth, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND) << n;
    }
    Bytes longer = envelope;
    longer.push_back(0);
    EXPECT_EQ(unwrap(tc.ctx(), longer, auth, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND);
    // A flipped byte in the version, the IV, the check value's block, or the
    // block before the padding block (whose padding it then breaks).  The
    // check value proves the credential, not the record: the format has no
    // MAC, so a flip in the last block is caught only by the padding check.
    for (std::size_t at = 0; at < 49; ++at) {
        for (unsigned char bit : {0x01, 0x80}) {
            Bytes flipped = envelope;
            flipped[at] ^= bit;
            EXPECT_EQ(unwrap(tc.ctx(), flipped, auth, nullptr, opened), ZK_ERROR_ENTRY_NOT_FOUND) << at;
        }
    }
    // Two envelopes of one record differ (fresh IV) and both open.
    Bytes second;
    ASSERT_EQ(wrap(tc.ctx(), record, auth, nullptr, second), 0);
    EXPECT_NE(second, envelope);
    ASSERT_EQ(unwrap(tc.ctx(), second, auth, nullptr, opened), 0);
    EXPECT_EQ(opened, record);
}

TEST(AuthEnvelope, ArgumentsAndMissingRandom) {
    TestContext plain;
    const Bytes auth(32, 1);
    const Bytes record(5, 2);
    Bytes envelope;
    void *random = nullptr;
    if (ZkGetLibCtxParam(plain.ctx(), ZkLibCtxParamRandomObj, &random) != 0) {
        EXPECT_EQ(wrap(plain.ctx(), record, auth, nullptr, envelope), ZK_ERROR_NO_RANDOM_OBJECT);
    }
    EnvelopeContext tc;
    std::uint8_t *out = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(CorxProcessAuthContentsAlloc(tc.ctx(), 3, record.data(), 5, nullptr, auth.data(), 32, &out, &length),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(CorxProcessAuthContentsAlloc(tc.ctx(), 1, nullptr, 5, nullptr, auth.data(), 32, &out, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxProcessAuthContentsAlloc(tc.ctx(), 1, record.data(), 5, nullptr, auth.data(), 32, nullptr, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr);
}

} // namespace
