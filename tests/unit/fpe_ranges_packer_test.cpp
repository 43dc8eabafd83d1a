// fpe_ranges_packer_test.cpp - the ranges packer (text as a mixed-radix
// integer over a range list, key-number embedding, RetrieveKeyNum) and the
// numeric-Base64 packer, called directly and through an FPE cipher's
// drivers.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_cases.h"
#include "support/test_context.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::decimal;
using qbr::test::directionOf;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::textOf;
using qbr::toy::AlgorithmPtr;
using qbr::toy::KeyPtr;
using qbr::toy::MpPtr;
using qbr::toy::OwnedRangeList;
using Bytes = std::vector<unsigned char>;

// The range lists of packing_lists.txt by name.
const std::map<std::string, OwnedRangeList> &lists() {
    static const std::map<std::string, OwnedRangeList> table = [] {
        std::map<std::string, OwnedRangeList> made;
        for (const auto &line : readDataFile("fpe/packing_lists.txt"))
            made[line.fields[0]] = qbr::toy::parseRangeList(line.fields, 1);
        return made;
    }();
    return table;
}

OwnedRangeList listNamed(const std::string &name) {
    auto found = lists().find(name);
    EXPECT_NE(found, lists().end()) << name;
    OwnedRangeList copy = found != lists().end() ? found->second : OwnedRangeList{};
    copy.get();
    return copy;
}

Bytes octets(const std::string &decimalText) {
    BIGNUM *n = nullptr;
    EXPECT_GT(BN_dec2bn(&n, decimalText.c_str()), 0);
    Bytes out(std::max(1, BN_num_bytes(n)));
    BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
    BN_free(n);
    return out;
}

// A toy FPE cipher with the ASCII packing scheme, whose list tests replace.
class Rig {
public:
    explicit Rig(ZkFPEPacking packing = ZkFPEPackingASCII, bool domainSymbolCount = false,
                 std::uint32_t firstBufferSize = 1) {
        ZkMpIntCtx *made = nullptr;
        EXPECT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
        mp.reset(made);
        qbr::toy::ToyFPECipherInfo info;
        info.packing = packing;
        info.packingInfo = mp.get();
        info.domainSymbolCount = domainSymbolCount;
        info.firstBufferSize = firstBufferSize;
        toy = qbr::toy::makeAlgorithm(tc.ctx(), qbr::toy::toyFPECipherImpl, &info);
        fpe = qbr::fpeCtxOf(toy.get());
    }

    void useList(OwnedRangeList &list) {
        ASSERT_EQ(ZkSetAlgorithmParam(toy.get(), ZkAlgorithmParamFPERangeList, list.get()), 0);
    }

    // The list (field 1) and key numbers (fields 3 and 4) of a pack or
    // unpack row of packing_cases.txt.
    void useCase(const std::vector<std::string> &f) {
        caseList = listNamed(f[1]);
        useList(caseList);
        fpe->keyNumber = static_cast<ZkU32>(std::stoul(f[3]));
        fpe->secondKeyNumber = static_cast<ZkU32>(std::stoul(f[4]));
    }

    KeyPtr key(ZkU32 number, ZkU32 second = 0) {
        ZkKeyObject *made = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &made), 0);
        if (number != 0) {
            EXPECT_EQ(ZkSetKeyParam(made, ZkKeyParamKeyNum, &number), 0);
        }
        made->secondKeyNumber = second;
        return KeyPtr(made);
    }

    // One value through the drivers.
    int run(bool encrypt, ZkKeyObject *key, const std::string &in, std::string *out) {
        if (int status = encrypt ? ZkEncryptInit(toy.get(), key) : ZkDecryptInit(toy.get(), key); status != 0)
            return status;
        Bytes buffer(in.size() + 1, 0);
        ZkU32 length = 0;
        const int status = (encrypt ? ZkEncryptFinal : ZkDecryptFinal)(
            toy.get(), nullptr, bytesOf(in), static_cast<ZkU32>(in.size()), buffer.data(),
            static_cast<ZkU32>(in.size()), &length);
        if (status == 0)
            *out = std::string(buffer.begin(), buffer.begin() + length);
        return status;
    }

    TestContext tc;
    MpPtr mp;
    AlgorithmPtr toy;
    CorxFPECtx *fpe = nullptr;
    OwnedRangeList caseList;
};

// ---------------------------------------------------------------------------
// Known answers: PackData, UnpackData and RetrieveKeyNum.

TEST(FpeRangesPacker, PackDataKnownAnswers) {
    for (const auto &line : casesOf("fpe/packing_cases.txt", "pack")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/packing_cases.txt", line));
        Rig rig;
        rig.useCase(f);
        const std::string text = textOf(f[5]);
        const int expected = std::stoi(f[6]);
        unsigned char value[64], domain[64];
        ZkU32 outSymbols = 77, valueLength = 0, domainLength = 0, bits = 0;
        const int status = rig.fpe->PackData(rig.tc.ctx(), rig.fpe, directionOf(f[2]), kFPETextAsIs, &outSymbols,
                                             bytesOf(text), static_cast<ZkU32>(text.size()), value, sizeof value,
                                             &valueLength, domain, &domainLength, &bits);
        ASSERT_EQ(status, expected);
        if (expected != 0) {
            EXPECT_EQ(rig.tc.lastStatuses().front(), static_cast<ZkU32>(expected));
            continue;
        }
        EXPECT_EQ(outSymbols, 0u);
        EXPECT_EQ(rig.fpe->symbolCount, text.size());
        EXPECT_EQ(decimal(value, valueLength), f[7]);
        EXPECT_EQ(decimal(domain, domainLength), f[8]);
        EXPECT_EQ(bits, std::stoul(f[9]));
        EXPECT_TRUE(valueLength == 1 || value[0] != 0) << "leading zero byte in the value";
        EXPECT_TRUE(domainLength == 1 || domain[0] != 0) << "leading zero byte in the domain";
    }
}

TEST(FpeRangesPacker, UnpackDataKnownAnswers) {
    for (const auto &line : casesOf("fpe/packing_cases.txt", "unpack")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/packing_cases.txt", line));
        Rig rig;
        rig.useCase(f);
        const std::uint32_t direction = directionOf(f[2]);
        const std::string packed = textOf(f[5]);
        unsigned char value[64], domain[64];
        ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0;
        ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, direction, kFPETextAsIs, &outSymbols, bytesOf(packed),
                                    static_cast<ZkU32>(packed.size()), value, sizeof value, &valueLength, domain,
                                    &domainLength, &bits),
                  0);
        const Bytes y = octets(f[6]);
        const int expected = std::stoi(f[7]);
        std::string out(packed.size() + 4, '#');
        ZkU32 outLength = 0;
        const int status =
            rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, direction, kFPETextAsIs, y.data(), static_cast<ZkU32>(y.size()),
                                static_cast<ZkU32>(packed.size()), reinterpret_cast<unsigned char *>(&out[0]),
                                &outLength);
        ASSERT_EQ(status, expected);
        if (expected != 0) {
            EXPECT_EQ(out, std::string(packed.size() + 4, '#')) << "a failed unpack wrote output";
            continue;
        }
        EXPECT_EQ(outLength, packed.size());
        EXPECT_EQ(out.substr(0, outLength), f[8]);
        EXPECT_EQ(out.substr(outLength), "####");
    }
}

TEST(FpeRangesPacker, RetrieveKeyNumKnownAnswers) {
    for (const auto &line : casesOf("fpe/packing_cases.txt", "keynum")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/packing_cases.txt", line));
        Rig rig;
        OwnedRangeList list = listNamed(f[1]);
        rig.useList(list);
        const std::string text = textOf(f[2]);
        ZkU32 keyNumber = 0xDEAD;
        const int expected = std::stoi(f[3]);
        ASSERT_EQ(ZkRetrieveKeyNum(rig.toy.get(), bytesOf(text), static_cast<ZkU32>(text.size()), &keyNumber),
                  expected);
        if (expected == 0) {
            EXPECT_EQ(keyNumber, std::stoul(f[4]));
        }
    }
}

TEST(FpeRangesPacker, SlotCountOfKeyNumberModeIsRecordedBigEndian) {
    Rig rig;
    OwnedRangeList list = listNamed("hex64k");
    rig.useList(list);
    rig.fpe->keyNumber = 1;
    // 6 hexadecimal digits in 6 characters of radix 64: q = 64^6 / 16^6 = 4096
    const std::string text = "ABC123";
    unsigned char value[64], domain[64];
    ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0;
    ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols, bytesOf(text),
                                6, value, sizeof value, &valueLength, domain, &domainLength, &bits),
              0);
    ASSERT_EQ(rig.fpe->slotCountLength, 2u);
    EXPECT_EQ(rig.fpe->slotCountOctets[0], 0x10);
    EXPECT_EQ(rig.fpe->slotCountOctets[1], 0x00);
    EXPECT_EQ(decimal(value, valueLength), std::to_string(0xABC123));
}

// ---------------------------------------------------------------------------
// The buffer protocol of PackData.

TEST(FpeRangesPacker, TooSmallBufferAnswers22WithTheNeedAndWritesNothing) {
    Rig rig;
    OwnedRangeList list = listNamed("dec");
    rig.useList(list);
    const std::string text = "00000000000000000001"; // domain 10^20 - 1: 9 octets
    unsigned char value[16], domain[16];
    std::fill(std::begin(value), std::end(value), 0xAA);
    std::fill(std::begin(domain), std::end(domain), 0xAA);
    ZkU32 outSymbols = 0, valueLength = 0, domainLength = 0, bits = 0;
    for (ZkU32 size : {0u, 1u, 8u}) {
        ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols,
                                    bytesOf(text), 20, value, size, &valueLength, domain, &domainLength, &bits),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(valueLength, 9u);
        EXPECT_EQ(domainLength, 9u);
        EXPECT_TRUE(std::all_of(std::begin(value), std::end(value), [](unsigned char b) { return b == 0xAA; }));
        EXPECT_TRUE(std::all_of(std::begin(domain), std::end(domain), [](unsigned char b) { return b == 0xAA; }));
    }
    ASSERT_EQ(rig.fpe->PackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, &outSymbols, bytesOf(text),
                                20, value, 9, &valueLength, domain, &domainLength, &bits),
              0);
    EXPECT_EQ(valueLength, 1u);
    EXPECT_EQ(domainLength, 9u);
    EXPECT_EQ(decimal(domain, domainLength), "99999999999999999999");
}

TEST(FpeRangesPacker, TheCipherRetriesWithTheLengthThe22Named) {
    for (const std::uint32_t first : {1u, 64u}) {
        SCOPED_TRACE("first buffer " + std::to_string(first));
        Rig rig(ZkFPEPackingASCII, false, first);
        KeyPtr key = rig.key(0);
        std::string out;
        ASSERT_EQ(rig.run(true, key.get(), "a1Zb2Yc3Xd4W", &out), 0);
        EXPECT_EQ(out, "a1Zb2Yc3Xd4W");
        const auto *stats = qbr::toy::toyFPEStats(rig.toy.get());
        EXPECT_EQ(stats->tooSmall, first == 1 ? 1 : 0);
        EXPECT_EQ(stats->packCalls, first == 1 ? 2 : 1);
        // (26 x 10 x 26)^4 - 1 needs 51 bits, 7 octets
        EXPECT_EQ(stats->domainLength, 7u);
        EXPECT_EQ(decimal(stats->domain, stats->domainLength), "2088270645759999");
        EXPECT_EQ(stats->bitLength, 51u);
    }
}

// ---------------------------------------------------------------------------
// Round trips through the drivers on random texts.

// The independent model of the capacity: q = floor(prod t_i / prod r_i).
BIGNUM *slotModel(const ZkFPERangeList &list, const std::vector<std::uint32_t> &clearRadices) {
    const ZkFPERange *b = list.ranges + list.inputRangeCount;
    const ZkFPERange *c = b + list.finalRangeCount;
    BIGNUM *in = BN_new(), *out = BN_new(), *q = BN_new();
    BN_one(in);
    BN_one(out);
    const std::size_t n = clearRadices.size();
    for (std::size_t i = 0; i < n; ++i) {
        BN_mul_word(in, clearRadices[i]);
        BN_mul_word(out, i + 1 == n ? b->radix : c->radix);
    }
    BN_CTX *ctx = BN_CTX_new();
    BN_div(q, nullptr, out, in, ctx);
    BN_CTX_free(ctx);
    BN_free(in);
    BN_free(out);
    return q;
}

// Which range of [first, first + count) holds c; -1 for none.
int rangeHolding(const ZkFPERange *ranges, std::uint32_t first, std::uint32_t count, unsigned char c) {
    for (std::uint32_t i = first; i < first + count; ++i)
        if (ranges[i].firstChar <= c && c <= ranges[i].lastChar)
            return static_cast<int>(i);
    return -1;
}

struct TripCase {
    const char *list;
    std::uint32_t maxKey;    // key numbers drawn from 0..maxKey
    bool domainSymbolCount;  // the cipher counts symbols from the domain
};

TEST(FpeRangesPacker, RandomTextsRoundTripWithAndWithoutKeyNumbers) {
    const TripCase cases[] = {
        {"ascii", 0, false}, {"ascii", 0, true},   {"hex", 0, false},    {"dec", 0, false},
        {"print", 0, false}, {"dec36k", 14, false}, {"dec36e", 14, false}, {"dec36g", 0, false},
        {"cls2k", 8, false}, {"hex64k", 5000, false}, {"hex64k", 3, true},
    };
    std::mt19937 rng(20261214);
    for (const auto &tc : cases) {
        SCOPED_TRACE(std::string(tc.list) + (tc.domainSymbolCount ? " counting symbols from the domain" : ""));
        Rig rig(ZkFPEPackingASCII, tc.domainSymbolCount);
        OwnedRangeList owned = listNamed(tc.list);
        rig.useList(owned);
        const ZkFPERangeList &list = *owned.get();
        const bool groupsExist = list.otherRangeCount != 0;
        const bool classes = list.rangeKind == ZK_FPE_RANGE_KIND_CLASSES;
        int keyFailures = 0, successes = 0;
        for (int trial = 0; trial < 120; ++trial) {
            const std::uint32_t n = 1 + rng() % 40;
            const ZkU32 k = tc.maxKey == 0 ? 0 : rng() % (tc.maxKey + 1);
            const ZkU32 second = (tc.maxKey != 0 && trial % 3 == 0) ? k + rng() % 4 : 0;
            const bool keyMode = (list.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) != 0 || k != 0;
            const bool groups = groupsExist && (keyMode || (list.rangeFlags & 0xF0) == 0x10);
            // Clear text from group A; with classes and groups only from the
            // first range, the one the protected side reads back.
            std::string clear;
            std::vector<std::uint32_t> radices;
            const std::uint32_t pick = classes && groupsExist ? 1 : list.inputRangeCount;
            for (std::uint32_t i = 0; i < n; ++i) {
                const ZkFPERange &r = list.ranges[rng() % pick];
                clear.push_back(static_cast<char>(r.firstChar + rng() % (r.lastChar - r.firstChar + 1)));
                radices.push_back(r.radix);
            }
            qbr::toy::toyFPESetShift(rig.toy.get(), rng());
            KeyPtr key = rig.key(k, second);
            SCOPED_TRACE("clear " + clear + " key " + std::to_string(k) + " second " + std::to_string(second));

            std::string protectedText;
            const int status = rig.run(true, key.get(), clear, &protectedText);
            if (keyMode) {
                BIGNUM *q = slotModel(list, radices);
                const bool fits = BN_cmp(q, BN_value_one()) >= 0 && BN_get_word(q) > std::max(k, second);
                BN_free(q);
                if (!fits) {
                    EXPECT_EQ(status, ZK_ERROR_TOO_SHORT_FOR_EFPE_KEYNUM);
                    ++keyFailures;
                    continue;
                }
            }
            ASSERT_EQ(status, 0);
            ++successes;
            ASSERT_EQ(protectedText.size(), n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto c = static_cast<unsigned char>(protectedText[i]);
                if (groups) {
                    const std::uint32_t first = list.inputRangeCount + (i + 1 == n ? 0 : list.finalRangeCount);
                    const std::uint32_t count = i + 1 == n ? list.finalRangeCount : list.otherRangeCount;
                    EXPECT_GE(rangeHolding(list.ranges, first, count, c), 0) << "position " << i;
                } else if (classes) {
                    EXPECT_EQ(rangeHolding(list.ranges, 0, list.inputRangeCount, c),
                              rangeHolding(list.ranges, 0, list.inputRangeCount,
                                           static_cast<unsigned char>(clear[i])))
                        << "position " << i << " changed class";
                } else {
                    EXPECT_GE(rangeHolding(list.ranges, 0, list.inputRangeCount, c), 0) << "position " << i;
                }
            }
            if (keyMode) {
                ZkU32 embedded = 0xDEAD;
                ASSERT_EQ(ZkRetrieveKeyNum(rig.toy.get(), bytesOf(protectedText), n, &embedded), 0);
                EXPECT_EQ(embedded, k);
                KeyPtr other = rig.key(k + 1);
                std::string wrong;
                EXPECT_EQ(rig.run(false, other.get(), protectedText, &wrong), ZK_ERROR_MISMATCHED_KEYNUM);
            }
            std::string back;
            ASSERT_EQ(rig.run(false, key.get(), protectedText, &back), 0);
            EXPECT_EQ(back, clear);
        }
        EXPECT_GT(successes, 0);
        if (std::string(tc.list) == "dec36k" || std::string(tc.list) == "cls2k") {
            EXPECT_GT(keyFailures, 0) << "no case reached the capacity";
        }
    }
}

// Mixed radices: the FFX cipher derives its symbol count from the domain
// and may arrive at fewer symbols than the text has; the count PackData
// recorded is the one written back.
TEST(FpeRangesPacker, TheRecordedSymbolCountIsWrittenBack) {
    Rig rig(ZkFPEPackingASCII, true);
    KeyPtr key = rig.key(0);
    // a1111: 26 x 10^4 = 260000 values; 26^4 = 456976 > 259999, so n = 4
    std::string out;
    ASSERT_EQ(rig.run(true, key.get(), "a1111", &out), 0);
    EXPECT_EQ(qbr::toy::toyFPEStats(rig.toy.get())->unpackSymbolCount, 4u);
    EXPECT_EQ(out, "a1111");
    qbr::toy::toyFPESetShift(rig.toy.get(), 123457);
    ASSERT_EQ(rig.run(true, key.get(), "a1111", &out), 0);
    // 0 x 10^4 + 1111 + 123457 = 124568 = 12 x 10^4 + 4568: "m4568"
    EXPECT_EQ(out, "m4568");
    std::string back;
    ASSERT_EQ(rig.run(false, key.get(), out, &back), 0);
    EXPECT_EQ(back, "a1111");
}

// ---------------------------------------------------------------------------
// Error paths through the drivers.

TEST(FpeRangesPacker, KeyNumbersThatDoNotFitOrDoNotMatchAreRefused) {
    Rig rig;
    OwnedRangeList list = listNamed("dec36k");
    rig.useList(list);
    std::string out;
    KeyPtr twelve = rig.key(12);
    EXPECT_EQ(rig.run(true, twelve.get(), "42", &out), ZK_ERROR_TOO_SHORT_FOR_EFPE_KEYNUM);
    KeyPtr eleven = rig.key(11);
    // 42 x 12 + 11 = 515 = 14 x 36 + 11
    ASSERT_EQ(rig.run(true, eleven.get(), "42", &out), 0);
    EXPECT_EQ(out, "EB");
    KeyPtr five = rig.key(5);
    EXPECT_EQ(rig.run(false, five.get(), "EB", &out), ZK_ERROR_MISMATCHED_KEYNUM);
    ASSERT_EQ(rig.run(false, eleven.get(), "EB", &out), 0);
    EXPECT_EQ(out, "42");
    // A longer text has room: q = 36^3 / 10^3 = 46
    ASSERT_EQ(rig.run(true, twelve.get(), "420", &out), 0);
    ZkU32 embedded = 0;
    ASSERT_EQ(ZkRetrieveKeyNum(rig.toy.get(), bytesOf(out), 3, &embedded), 0);
    EXPECT_EQ(embedded, 12u);
}

TEST(FpeRangesPacker, BytesAtOrAbove0x80AreNeverCharacters) {
    for (const char *name : {"ascii", "print"}) {
        SCOPED_TRACE(name);
        Rig rig;
        OwnedRangeList list = listNamed(name);
        rig.useList(list);
        KeyPtr key = rig.key(0);
        std::string out;
        EXPECT_EQ(rig.run(true, key.get(), "caf\xc3\xa9", &out), ZK_ERROR_INVALID_INPUT);
        EXPECT_EQ(rig.run(false, key.get(), "\xff", &out), ZK_ERROR_INVALID_INPUT);
        // a run naming a byte of a UTF-8 sequence is refused as a list
        ZkFPERange utf8 = {0xC3, 0xC3, 0, 0, 0xC3, 0xC3, 1};
        ZkFPERangeList bad{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &utf8};
        EXPECT_EQ(ZkSetAlgorithmParam(rig.toy.get(), ZkAlgorithmParamFPERangeList, &bad),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(rig.fpe->rangeList.ranges[0].firstChar, list.get()->ranges[0].firstChar);
    }
}

TEST(FpeRangesPacker, UnpackWithoutAPackOrWithoutSymbolsFails) {
    Rig rig;
    const Bytes zero = {0};
    unsigned char out[4] = {};
    ZkU32 length = 99;
    // classes need the record of a PackData
    EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, zero.data(), 1, 3, out,
                                  &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, zero.data(), 1, 0, out,
                                  &length),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    EXPECT_EQ(length, 0u);
    // a single alphabet needs none
    OwnedRangeList list = listNamed("dec");
    rig.useList(list);
    const Bytes seven = {7};
    ASSERT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, seven.data(), 1, 3, out,
                                  &length),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "007");
    // groups with a key number but no slot count recorded
    OwnedRangeList keyed = listNamed("dec36e");
    rig.useList(keyed);
    EXPECT_EQ(rig.fpe->UnpackData(rig.tc.ctx(), rig.fpe, kFPEDirectionEncrypt, kFPETextAsIs, seven.data(), 1, 2, out,
                                  &length),
              ZK_ERROR_INVALID_CALL_ORDER);
}

// ---------------------------------------------------------------------------
// The numeric-Base64 packer.

TEST(FpeNumBase64Packer, KnownAnswersAndFailures) {
    for (const auto &line : casesOf("fpe/packing_numbase64.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(caseWhere("fpe/packing_numbase64.txt", line));
        Rig rig(ZkFPEPackingNumBase64);
        KeyPtr key = rig.key(0);
        std::string out;
        if (f[0] == "rt") {
            ASSERT_EQ(rig.run(true, key.get(), f[1], &out), 0);
            EXPECT_EQ(out, f[2]);
            ASSERT_EQ(rig.run(false, key.get(), f[2], &out), 0);
            EXPECT_EQ(out, f[1]);
        } else if (f[0] == "enc") {
            EXPECT_EQ(rig.run(true, key.get(), f[1], &out), std::stoi(f[2]));
        } else if (f[0] == "dec") {
            EXPECT_EQ(rig.run(false, key.get(), f[1], &out), std::stoi(f[2]));
        } else {
            ADD_FAILURE() << "unknown row " << f[0];
        }
    }
}

TEST(FpeNumBase64Packer, DecryptionReportsTheDecimalDomainOfTheProtectedLength) {
    Rig rig(ZkFPEPackingNumBase64);
    KeyPtr key = rig.key(0);
    std::string out;
    ASSERT_EQ(rig.run(false, key.get(), "AY7pD/bDc+DuTj8K0g==----------", &out), 0);
    const auto *stats = qbr::toy::toyFPEStats(rig.toy.get());
    EXPECT_EQ(decimal(stats->domain, stats->domainLength), std::string(30, '9'));
    EXPECT_EQ(decimal(stats->value, stats->valueLength), "123456789012345678901234567890");
    EXPECT_EQ(stats->bitLength, 100u);
    EXPECT_EQ(stats->tooSmall, 1); // the first buffer of one byte was too small
}

TEST(FpeNumBase64Packer, RandomNumbersRoundTrip) {
    std::mt19937 rng(1214);
    Rig rig(ZkFPEPackingNumBase64);
    KeyPtr key = rig.key(0);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint32_t n = 4 + rng() % 57;
        std::string clear;
        for (std::uint32_t i = 0; i < n; ++i)
            clear.push_back(static_cast<char>('0' + rng() % 10));
        qbr::toy::toyFPESetShift(rig.toy.get(), rng());
        SCOPED_TRACE(clear);
        std::string protectedText, back;
        ASSERT_EQ(rig.run(true, key.get(), clear, &protectedText), 0);
        ASSERT_EQ(protectedText.size(), n);
        const auto dash = protectedText.find('-');
        if (dash != std::string::npos) {
            EXPECT_EQ(protectedText.find_first_not_of('-', dash), std::string::npos) << "'-' only at the end";
        }
        ASSERT_EQ(rig.run(false, key.get(), protectedText, &back), 0);
        EXPECT_EQ(back, clear);
    }
}

TEST(FpeNumBase64Packer, Base64HelperPadsAndStrips) {
    TestContext tc;
    const Bytes input = {0x01, 0x02, 0x03, 0x04};
    unsigned char out[16];
    ZkU32 length = 0;
    ASSERT_EQ(CorxDoBase64(tc.ctx(), 0, input.data(), 4, out, 12, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "AQIDBA==----");
    EXPECT_EQ(CorxDoBase64(tc.ctx(), 0, input.data(), 4, out, 7, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 8u);
    unsigned char decoded[8];
    ASSERT_EQ(CorxDoBase64(tc.ctx(), 1, out, 0, decoded, sizeof decoded, &length), 0);
    const std::string text = "AQIDBA==----";
    ASSERT_EQ(CorxDoBase64(tc.ctx(), 1, bytesOf(text), 12, decoded, sizeof decoded, &length), 0);
    EXPECT_EQ(Bytes(decoded, decoded + length), input);
}

// ---------------------------------------------------------------------------
// Threads: separate ciphers share one multiple-precision context.

TEST(FpeRangesPackerThreads, SeparateCiphersOverOneMpContextRunInParallel) {
    TestContext tc;
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    MpPtr mpOwner(mp);
    constexpr int kThreads = 4;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            qbr::toy::ToyFPECipherInfo info;
            info.packing = t % 2 == 0 ? ZkFPEPackingASCII : ZkFPEPackingNumBase64;
            info.packingInfo = mp;
            ZkAlgorithmObject *toy = nullptr;
            ZkKeyObject *key = nullptr;
            if (ZkCreateAlgorithmObject(tc.ctx(), qbr::toy::toyFPECipherImpl, &info, &toy) != 0 ||
                ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key) != 0) {
                ++failures[t];
            } else {
                std::mt19937 rng(static_cast<unsigned>(t));
                for (int i = 0; i < 100; ++i) {
                    std::string clear;
                    for (int j = 0; j < 24; ++j)
                        clear.push_back(static_cast<char>('0' + rng() % 10));
                    qbr::toy::toyFPESetShift(toy, rng());
                    unsigned char out[24], back[24];
                    ZkU32 length = 0, backLength = 0;
                    if (ZkEncryptInit(toy, key) != 0 ||
                        ZkEncryptFinal(toy, nullptr, bytesOf(clear), 24, out, 24, &length) != 0 ||
                        ZkDecryptInit(toy, key) != 0 ||
                        ZkDecryptFinal(toy, nullptr, out, length, back, 24, &backLength) != 0 ||
                        std::string(reinterpret_cast<char *>(back), backLength) != clear)
                        ++failures[t];
                }
            }
            ZkDestroyKeyObject(&key);
            ZkDestroyAlgorithmObject(&toy);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Memory.

TEST(FpeRangesPackerMemory, AllocationFailuresInThePackersLeaveNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    for (ZkFPEPacking packing : {ZkFPEPackingASCII, ZkFPEPackingNumBase64}) {
        bool completed = false;
        for (int n = 1; n < 200 && !completed; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            memory.reset();
            {
                TestContext tc(false, qbr::test::countingMemoryImpl);
                ZkMpIntCtx *mp = nullptr;
                ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
                MpPtr mpOwner(mp);
                qbr::toy::ToyFPECipherInfo info;
                info.packing = packing;
                info.packingInfo = mp;
                ZkAlgorithmObject *object = nullptr;
                ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), qbr::toy::toyFPECipherImpl, &info, &object), 0);
                AlgorithmPtr toy(object);
                ZkKeyObject *key = nullptr;
                ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
                KeyPtr keyOwner(key);
                const std::string clear = "012345678901234567890123456789";
                unsigned char out[40], back[40];
                ZkU32 length = 0, backLength = 0;
                memory.failAt = memory.mallocCalls + n;
                int status = ZkEncryptInit(toy.get(), key);
                if (status == 0)
                    status = ZkEncryptFinal(toy.get(), nullptr, bytesOf(clear), 30, out, 30, &length);
                if (status == 0)
                    status = ZkDecryptInit(toy.get(), key);
                if (status == 0)
                    status = ZkDecryptFinal(toy.get(), nullptr, out, length, back, 30, &backLength);
                memory.failAt = -1;
                if (status == 0) {
                    completed = true;
                    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), backLength), clear);
                } else {
                    EXPECT_EQ(status, ZK_ERROR_MEMORY);
                }
            }
            EXPECT_EQ(memory.live, 0);
        }
        EXPECT_TRUE(completed);
    }
}

} // namespace
