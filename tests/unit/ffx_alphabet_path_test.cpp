// ffx_alphabet_path_test.cpp - FFX over the ranges packer on texts in the
// working character set, where a text of one alphabet goes from its digits
// straight into FF1's halves, held against the same object whose packer
// slots are the multiple-precision forms (which never take that path): every
// range list of the packer's table (tests/data/fpe/ranges_fastpath_lists.txt),
// lengths on both sides of r^v = 2^64, texts with characters outside the
// alphabet, key numbers, both directions.  Statuses, written lengths, output
// bytes and the packer's record of the text must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ffx/ffx.h"
#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "toys/ranges_fastpath_rig.h"
#include "toys/toy_fpe_cipher.h"
#include "toys/toy_support.h"

namespace ffx_alphabet_path_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::toy::AlgorithmPtr;
using qbr::toy::KeyPtr;
using qbr::toy::MpPtr;
using qbr::toy::OwnedRangeList;
using qbr::toy::ranges::ListEntry;

const Bytes kKey = qbr::test::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kTweak = qbr::test::fromHex("39383736353433323130");

// An FFX object with the ranges packer over one list, keyed for both
// directions on demand; with reference set its packer slots are the
// multiple-precision forms.
class Cipher {
public:
    Cipher(qbr::test::TestContext &tc, ZkMpIntCtx *mp, const OwnedRangeList &list, bool reference)
        : list_(list) {
        ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, mp, mp, kTweak.data(),
                       static_cast<ZkU32>(kTweak.size()), 0};
        object_ = qbr::toy::makeAlgorithm(tc.ctx(), ZkAlgorithmImplFFX, &info);
        EXPECT_NE(object_, nullptr);
        EXPECT_EQ(ZkSetAlgorithmParam(object_.get(), ZkAlgorithmParamFPERangeList, list_.get()), 0);
        key_ = qbr::toy::makeKey(tc.ctx(), ZkKeyParamAES, kKey);
        fpe_ = qbr::fpeCtxOf(object_.get());
        fpe_->textFlags = kFPETextFlagWorkingSet;
        if (reference) {
            fpe_->PackData = CorxASCIIPackDataMp;
            fpe_->UnpackData = CorxASCIIUnpackDataMp;
        }
    }

    struct Result {
        int status = 0;
        ZkU32 written = 0;
        Bytes output;
        ZkU32 symbols = 0;
    };

    Result run(bool encrypt, const Bytes &text, ZkU32 keyNumber) {
        Result result;
        result.status = encrypt ? ZkEncryptInit(object_.get(), key_.get()) : ZkDecryptInit(object_.get(), key_.get());
        if (result.status != 0)
            return result;
        fpe_->keyNumber = keyNumber;
        result.output.assign(text.size() + 8, '#');
        auto final = encrypt ? ZkEncryptFinal : ZkDecryptFinal;
        result.status = final(object_.get(), nullptr, text.empty() ? nullptr : text.data(),
                              static_cast<ZkU32>(text.size()), result.output.data(),
                              static_cast<ZkU32>(result.output.size()), &result.written);
        result.symbols = fpe_->symbolCount;
        if (result.status != 0)
            result.output.clear();
        return result;
    }

private:
    OwnedRangeList list_;
    AlgorithmPtr object_;
    KeyPtr key_;
    CorxFPECtx *fpe_ = nullptr;
};

// A text of n characters of group A, now and then one from elsewhere.
Bytes textOf(std::mt19937 &rng, const ZkFPERangeList &list, std::uint32_t n) {
    Bytes text;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ZkFPERange &r = list.ranges[rng() % list.inputRangeCount];
        text.push_back(static_cast<unsigned char>(r.firstChar + rng() % (r.lastChar - r.firstChar + 1)));
    }
    if (n != 0 && rng() % 16 == 0)
        text[rng() % n] = static_cast<unsigned char>(rng() % 128);
    return text;
}

std::string shown(const Bytes &bytes) { return qbr::toy::ranges::hexOf(bytes.data(), bytes.size()); }

void expectSame(const Cipher::Result &direct, const Cipher::Result &reference, const std::string &where) {
    EXPECT_EQ(direct.status, reference.status) << where;
    EXPECT_EQ(direct.written, reference.written) << where;
    EXPECT_EQ(shown(direct.output), shown(reference.output)) << where;
    EXPECT_EQ(direct.symbols, reference.symbols) << where;
}

TEST(FfxAlphabetPath, AgreesWithThePackerPathOverTheListTable) {
    qbr::test::TestContext tc;
    ZkMpIntCtx *made = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
    MpPtr mp(made);
    std::mt19937 rng(2024);
    int roundTrips = 0;
    for (const ListEntry &entry : qbr::toy::ranges::fastpathLists()) {
        OwnedRangeList owned = entry.list;
        const ZkFPERangeList &list = *owned.get();
        Cipher direct(tc, mp.get(), entry.list, false);
        Cipher reference(tc, mp.get(), entry.list, true);
        // Protected text in group A's alphabet: decryption gives the clear
        // text back.
        const bool clearGroups = (list.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) == 0 &&
                                 (list.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK) != ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS;
        // Short texts, and lengths around the list's own (where r^v passes
        // 2^64 for most lists).
        std::vector<std::uint32_t> lengths;
        for (std::uint32_t n = 1; n <= 12; ++n)
            lengths.push_back(n);
        for (std::uint32_t n = entry.shortest; n <= entry.longest + 24; n += 3)
            lengths.push_back(n == 0 ? 1 : n);
        lengths.push_back(2 * entry.longest + 1);
        for (std::uint32_t n : lengths) {
            for (int round = 0; round < 3; ++round) {
                const Bytes clear = textOf(rng, list, n);
                const ZkU32 keyNumber = entry.maxKey != 0 && rng() % 4 == 0 ? 1 + rng() % entry.maxKey : 0;
                const std::string where = entry.name + " n=" + std::to_string(n) + " text " + shown(clear) +
                                          " key number " + std::to_string(keyNumber);
                const Cipher::Result d = direct.run(true, clear, keyNumber);
                const Cipher::Result r = reference.run(true, clear, keyNumber);
                expectSame(d, r, "encrypting " + where);
                // Decryption of the protected text, and of the clear text
                // taken as protected.
                const Bytes protectedText(d.output.begin(), d.output.begin() + (d.status == 0 ? d.written : 0));
                for (const Bytes *in : {&protectedText, &clear}) {
                    if (in->empty())
                        continue;
                    const Cipher::Result dd = direct.run(false, *in, keyNumber);
                    const Cipher::Result rd = reference.run(false, *in, keyNumber);
                    expectSame(dd, rd, "decrypting " + shown(*in) + " of " + where);
                    if (in == &protectedText && dd.status == 0 && keyNumber == 0 && clearGroups) {
                        EXPECT_EQ(shown(Bytes(dd.output.begin(), dd.output.begin() + dd.written)), shown(clear))
                            << where;
                        ++roundTrips;
                    }
                }
            }
        }
    }
    EXPECT_GT(roundTrips, 300);
}

// The zero-padding rule of the packer's output: a result with leading zero
// digits, or zero itself, is written with group A's zero character in front,
// even when that is not the character the first range gives digit 0 (the
// list 'alnum' counts its digits from 'A', and its zero character is 'A').
TEST(FfxAlphabetPath, LeadingZeroDigitsTakeTheZeroCharacter) {
    qbr::test::TestContext tc;
    ZkMpIntCtx *made = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &made), 0);
    MpPtr mp(made);
    const ListEntry *entry = qbr::toy::ranges::fastpathListNamed("alnum");
    ASSERT_NE(entry, nullptr);
    Cipher direct(tc, mp.get(), entry->list, false);
    Cipher reference(tc, mp.get(), entry->list, true);
    // Decrypting every two-character text reaches results with a leading
    // zero digit and the result zero itself.
    int leading = 0;
    for (unsigned char a : std::string("AB90")) {
        for (unsigned char b = '0'; b <= 'Z'; ++b) {
            if (b > '9' && b < 'A')
                continue;
            const Bytes in{a, b};
            const Cipher::Result d = direct.run(false, in, 0);
            const Cipher::Result r = reference.run(false, in, 0);
            expectSame(d, r, "decrypting " + shown(in));
            if (d.status == 0 && d.output[0] == 'A')
                ++leading;
        }
    }
    EXPECT_GT(leading, 0);
}

} // namespace
} // namespace ffx_alphabet_path_test
