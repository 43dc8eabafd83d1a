// Tests of the FPE-choose cipher, which routes each value to LRFC, EME* or
// the prefix cipher by the size of its domain.
//
// The routing (tests/data/fpe/fpechoose_routing.txt) is checked through the
// state bits and by running the member that should have taken the value on
// its own, built with the member key and tweak this file derives from
// OpenSSL's SHA-256; the derivation itself is checked against the `openssl
// dgst` command line.  Further: key lengths, tweak handling, the key-number
// order (fpechoose_keynum_order.txt), random data against a BIGNUM model
// (fpechoose_random.txt), creation errors, allocation failures, and the
// independent model's fixture (fpechoose_vectors.txt).
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/fpechoose/fpechoose.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_fpechoose.h"
#include "quiblumo/zk_fpelong.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_lrfc.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_prefix.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace fpechoose_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
namespace fc = qbr::fpechoose;

const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey192 = fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const Bytes kKey256 = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kTweakA = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kTweakB = fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

const char *const kSubkeyLabels[3] = {"LRFCSubkey", "EMESSubkey", "PrefixCipherSubkey"};
const char *const kSubtweakLabels[3] = {"LRFCSubtweak", "EMESSubtweak", "PrefixCipherSubtweak"};

std::string hexOf(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes concat(const Bytes &a, const char *label) {
    Bytes out = a;
    out.insert(out.end(), label, label + std::strlen(label));
    return out;
}

Bytes sha256(const Bytes &data) {
    Bytes out(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
    return out;
}

Bytes prefixOf(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// The member key and tweak as the definition reads: the first |K| bytes of
// SHA-256(K || Subkey label), the first 16 of SHA-256(T || Subtweak label).
Bytes memberKey(const Bytes &key, int member) {
    return prefixOf(sha256(concat(key, kSubkeyLabels[member])), key.size());
}

Bytes memberTweak(const Bytes &tweak, int member) {
    if (tweak.empty())
        return {};
    return prefixOf(sha256(concat(tweak, kSubtweakLabels[member])), 16);
}

// `openssl dgst` names its input file last, not after -in.
std::optional<Bytes> cliSha256(const Bytes &data) {
    qbr::test::TempFile in, out;
    if (in.path().empty() || out.path().empty() || !qbr::test::writeFile(in.path(), data))
        return std::nullopt;
    int status = -1;
    qbr::test::runCommand("openssl dgst -sha256 -binary -out " + out.path() + " " + in.path() + " 2>/dev/null",
                          status);
    if (status != 0)
        return std::nullopt;
    return qbr::test::readFile(out.path());
}

int memberIndexOf(char letter) { return letter == 'L' ? fc::kLRFC : letter == 'E' ? fc::kEMES : fc::kPrefix; }

std::uint32_t choiceBitOf(int member) {
    return member == fc::kLRFC ? fc::kChoseLRFC : member == fc::kEMES ? fc::kChoseEMES : fc::kChosePrefix;
}

ZkFPERange binaryRange() { return ZkFPERange{'0', '1', 0, 1, '0', '0', 2}; }

// The innermost status of the calling thread's last error record; 0 when
// nothing was recorded.
ZkU32 firstStatus(const TestContext &tc) {
    const std::vector<ZkU32> statuses = tc.lastStatuses();
    return statuses.empty() ? 0 : statuses.front();
}

// ---------------------------------------------------------------------------
// A library context with a multiple-precision context, an AES key and one
// FPE cipher object (FPE choose or, for comparison, a member cipher on its
// own) over the ASCII ranges packer.

class Cipher {
public:
    explicit Cipher(ZkMemoryImpl memory = ZkMemoryImplDefault, bool withErrors = true)
        : own_(new TestContext(withErrors, memory)), tc_(own_) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_->ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    // A second cipher in the same library context as another.
    explicit Cipher(const Cipher &context, int) : tc_(context.tc_) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_->ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
    }
    ~Cipher() {
        ZkDestroyAlgorithmObject(&object_);
        ZkDestroyKeyObject(&key_);
        ZkDestroyMpIntCtx(&mp_);
        delete own_;
    }
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;

    ZkLibCtx *ctx() const { return tc_->ctx(); }
    const TestContext &context() const { return *tc_; }
    ZkAlgorithmObject *object() const { return object_; }
    ZkKeyObject *key() const { return key_; }
    ZkMpIntCtx *mp() const { return mp_; }

    ZkLRFCInfo info(const Bytes &tweak, std::uint32_t variant = 0) {
        tweak_ = tweak;
        return ZkLRFCInfo{ZkAlgorithmImplAES,
                          nullptr,
                          ZkAlgorithmImplSHA256,
                          nullptr,
                          ZkFPEPackingASCII,
                          mp_,
                          mp_,
                          tweak_.empty() ? nullptr : tweak_.data(),
                          static_cast<ZkU32>(tweak_.size()),
                          variant};
    }

    int create(ZkAlgorithmImpl impl, ZkLRFCInfo info) { return ZkCreateAlgorithmObject(ctx(), impl, &info, &object_); }

    int createChoose(const Bytes &tweak = {}, std::uint32_t variant = 0) {
        return create(ZkAlgorithmImplFPEChoose, info(tweak, variant));
    }

    // member: fc::kLRFC, fc::kEMES or fc::kPrefix, built as FPE choose
    // builds it.
    int createMember(int member, const Bytes &tweak, std::uint32_t variant = 0) {
        ZkLRFCInfo i = info(tweak, variant);
        if (member == fc::kLRFC)
            return create(ZkAlgorithmImplLRFC, i);
        if (member == fc::kEMES)
            return create(ZkAlgorithmImplFPELongEMES, i);
        ZkPrefixCipherInfo prefix{i.blockCipherImpl, i.blockCipherInfo, i.packing, i.packingInfo,
                                  i.tweak,           i.tweakLength,     i.variant};
        return ZkCreateAlgorithmObject(ctx(), ZkAlgorithmImplPrefixCipher, &prefix, &object_);
    }

    // One alphabet for every position: binary texts have exactly one bit a
    // symbol.
    int useBinary() {
        ZkFPERange range = binaryRange();
        ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &range};
        return ZkSetAlgorithmParam(object_, ZkAlgorithmParamFPERangeList, &list);
    }

    int setMinimum(ZkU32 bits) { return ZkSetAlgorithmParam(object_, ZkAlgorithmParamAlternateLRFCMin, &bits); }

    int setKey(const Bytes &bytes, ZkU32 keyNumber = 0) {
        ZkDestroyKeyObject(&key_);
        if (int status = ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key_); status != 0)
            return status;
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        if (int status = ZkSetKeyParam(key_, ZkKeyParamAES, &item); status != 0)
            return status;
        return keyNumber == 0 ? 0 : ZkSetKeyParam(key_, ZkKeyParamKeyNum, &keyNumber);
    }

    int init(bool encrypting) { return encrypting ? ZkEncryptInit(object_, key_) : ZkDecryptInit(object_, key_); }

    // One value through Final, after an Init when init is set.
    int run(bool encrypting, const std::string &in, std::string *out, bool withInit = true) {
        if (withInit)
            if (int status = init(encrypting); status != 0)
                return status;
        std::string buffer(in.size() + 64, '\0');
        ZkU32 written = 0;
        auto call = encrypting ? ZkEncryptFinal : ZkDecryptFinal;
        int status = call(object_, nullptr, reinterpret_cast<const unsigned char *>(in.data()),
                          static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                          static_cast<ZkU32>(buffer.size()), &written);
        if (status == 0)
            *out = buffer.substr(0, written);
        return status;
    }

    std::string encrypt(const std::string &in) {
        std::string out;
        EXPECT_EQ(run(true, in, &out), 0) << "encrypting " << in;
        return out;
    }

    std::string decrypt(const std::string &in) {
        std::string out;
        EXPECT_EQ(run(false, in, &out), 0) << "decrypting " << in;
        return out;
    }

    CorxCipherClassCtx *classCtx() const { return static_cast<CorxCipherClassCtx *>(object_->classCtx); }
    CorxFPEChooseOwn *own() const { return qbr::fpeCipherOwnOf<CorxFPEChooseOwn>(classCtx()); }
    ZkAlgorithmObject *member(int index) const { return own()->head.members[index]; }
    CorxCipherClassCtx *memberCtx(int index) const {
        return static_cast<CorxCipherClassCtx *>(member(index)->classCtx);
    }
    std::uint32_t stateBits() const { return own()->head.stateBits; }

private:
    TestContext *own_ = nullptr;
    TestContext *tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkKeyObject *key_ = nullptr;
    ZkAlgorithmObject *object_ = nullptr;
    Bytes tweak_;
};

// A binary text of bits symbols with a pattern that differs between values.
std::string binaryText(std::uint32_t bits, std::uint32_t seed) {
    std::string text(bits, '0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::uint32_t i = 0; i < bits; ++i) {
        x = x * 1103515245u + 12345u;
        text[i] = static_cast<char>('0' + ((x >> 16) & 1));
    }
    return text;
}

// ---------------------------------------------------------------------------
// Routing: the member chosen, and its output equals that member run alone
// under the derived key and tweak.

TEST(FPEChooseRouting, DomainSizePicksTheMember) {
    for (const auto &line : readDataFile("fpe/fpechoose_routing.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 5u) << "line " << line.lineNumber;
        const auto bits = static_cast<std::uint32_t>(std::stoul(f[0]));
        const int status = std::stoi(f[3]);
        for (const Bytes &tweak : {Bytes{}, kTweakA}) {
            SCOPED_TRACE("line " + std::to_string(line.lineNumber) + (tweak.empty() ? ", no tweak" : ", tweak"));
            Cipher choose;
            if (f[2] == "1") {
                ASSERT_EQ(ZkSetLibCtxParam(choose.ctx(), ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1)), 0);
            }
            ASSERT_EQ(choose.createChoose(tweak), 0);
            ASSERT_EQ(choose.useBinary(), 0);
            if (f[1] != "-") {
                ASSERT_EQ(choose.setMinimum(static_cast<ZkU32>(std::stoul(f[1]))), 0);
            }
            ASSERT_EQ(choose.setKey(kKey128), 0);
            const std::string clear = binaryText(bits, bits);
            std::string protectedText;
            EXPECT_EQ(choose.run(true, clear, &protectedText), status);
            if (status != 0) {
                EXPECT_EQ(firstStatus(choose.context()), static_cast<ZkU32>(status));
                // The refusal that ends the value is the prefix cipher's: the
                // record starts in its source.
                const std::vector<ZkErrorStackEntry> entries = choose.context().lastEntries();
                ASSERT_FALSE(entries.empty());
                ASSERT_NE(entries.front().sourceFile, nullptr);
                EXPECT_NE(std::string(entries.front().sourceFile).find("/prefix/"), std::string::npos)
                    << entries.front().sourceFile;
                EXPECT_EQ(choose.stateBits(), fc::kStateEncrypt) << "a refused value leaves no choice";
                continue;
            }
            const int member = memberIndexOf(f[4][0]);
            EXPECT_EQ(choose.stateBits(), fc::kStateEncrypt | choiceBitOf(member));
            EXPECT_EQ(protectedText.size(), clear.size());
            EXPECT_EQ(choose.decrypt(protectedText), clear);
            EXPECT_EQ(choose.stateBits(), fc::kStateDecrypt | choiceBitOf(member));

            // The member alone, in the same library context (flag 0x10
            // included), with the derived key and tweak.
            Cipher alone(choose, 0);
            ASSERT_EQ(alone.createMember(member, memberTweak(tweak, member)), 0);
            ASSERT_EQ(alone.useBinary(), 0);
            if (f[1] != "-" && member == fc::kLRFC) {
                ASSERT_EQ(alone.setMinimum(static_cast<ZkU32>(std::stoul(f[1]))), 0);
            }
            ASSERT_EQ(alone.setKey(memberKey(kKey128, member)), 0);
            EXPECT_EQ(alone.encrypt(clear), protectedText);
        }
    }
}

// The same value under two tweaks, and with and without one, differs; each
// decrypts under its own tweak.  The tweak may be replaced between values.
TEST(FPEChooseTweak, SeparatesValuesAndRoundTrips) {
    for (std::uint32_t bits : {12u, 30u, 160u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        Cipher a, b, none;
        ASSERT_EQ(a.createChoose(kTweakA), 0);
        ASSERT_EQ(b.createChoose(kTweakB), 0);
        ASSERT_EQ(none.createChoose(), 0);
        for (Cipher *c : {&a, &b, &none}) {
            ASSERT_EQ(c->useBinary(), 0);
            ASSERT_EQ(c->setKey(kKey256), 0);
        }
        int differing = 0;
        for (std::uint32_t seed = 0; seed < 10; ++seed) {
            const std::string clear = binaryText(bits, seed);
            const std::string ya = a.encrypt(clear);
            const std::string yb = b.encrypt(clear);
            const std::string yn = none.encrypt(clear);
            differing += ya != yb && ya != yn && yb != yn;
            EXPECT_EQ(a.decrypt(ya), clear);
            EXPECT_EQ(b.decrypt(yb), clear);
            EXPECT_EQ(none.decrypt(yn), clear);
        }
        EXPECT_GE(differing, 9);

        // Replacing the tweak of a between values makes it encrypt as b.
        ASSERT_EQ(a.init(true), 0);
        Bytes t = kTweakB;
        ZkItem item{t.data(), 16};
        ASSERT_EQ(ZkSetAlgorithmParam(a.object(), ZkAlgorithmParamVector, &item), 0);
        const std::string clear = binaryText(bits, 99);
        std::string out;
        ASSERT_EQ(a.run(true, clear, &out, false), 0);
        EXPECT_EQ(out, b.encrypt(clear));
    }
}

// Without a tweak the member runs without one: its tweak is cleared, even
// when it was given one at creation, and the output is not that of a tweak
// hashed from nothing.  With a tweak the member holds the derived one.
TEST(FPEChooseTweak, MemberTweaksAreDerivedOrCleared) {
    struct Row {
        std::uint32_t bits;
        int member;
    };
    for (const Row row : {Row{10, fc::kPrefix}, Row{50, fc::kLRFC}, Row{140, fc::kEMES}}) {
        SCOPED_TRACE(std::to_string(row.bits) + " bits");
        const std::string clear = binaryText(row.bits, 7);
        Cipher none;
        ASSERT_EQ(none.createChoose(), 0);
        ASSERT_EQ(none.useBinary(), 0);
        ASSERT_EQ(none.setKey(kKey192), 0);
        // Give the member a tweak of its own first: the value must run
        // without it.
        Bytes stale = kTweakB;
        ZkItem staleItem{stale.data(), 16};
        ASSERT_EQ(CorxAlgorithmParamNewTweakVector(none.member(row.member), &staleItem, ZK_SEL_ALGORITHM_PARAM_SET),
                  0);
        const std::string y = none.encrypt(clear);
        EXPECT_EQ(none.memberCtx(row.member)->vectorLength, 0u);

        Cipher plain(none, 0);
        ASSERT_EQ(plain.createMember(row.member, {}), 0);
        ASSERT_EQ(plain.useBinary(), 0);
        ASSERT_EQ(plain.setKey(memberKey(kKey192, row.member)), 0);
        EXPECT_EQ(plain.encrypt(clear), y);

        // Not SHA-256 of the label alone.
        Cipher hashedEmpty(none, 0);
        const Bytes fromNothing = prefixOf(sha256(concat({}, kSubtweakLabels[row.member])), 16);
        ASSERT_EQ(hashedEmpty.createMember(row.member, fromNothing), 0);
        ASSERT_EQ(hashedEmpty.useBinary(), 0);
        ASSERT_EQ(hashedEmpty.setKey(memberKey(kKey192, row.member)), 0);
        EXPECT_NE(hashedEmpty.encrypt(clear), y);

        Cipher tweaked(none, 0);
        ASSERT_EQ(tweaked.createChoose(kTweakA), 0);
        ASSERT_EQ(tweaked.useBinary(), 0);
        ASSERT_EQ(tweaked.setKey(kKey192), 0);
        tweaked.encrypt(clear);
        const CorxCipherClassCtx *memberCtx = tweaked.memberCtx(row.member);
        ASSERT_EQ(memberCtx->vectorLength, 16u);
        EXPECT_EQ(hexOf(Bytes(memberCtx->vector, memberCtx->vector + 16)), hexOf(memberTweak(kTweakA, row.member)));
    }
}

// ---------------------------------------------------------------------------
// Keys.

// CorxDeriveFPEChooseKeys against `openssl dgst -sha256`: each member key is
// the first |K| bytes of SHA-256(K || label) and carries K's key number.
TEST(FPEChooseKeys, DerivationMatchesOpensslCli) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    for (const Bytes &key : {kKey128, kKey192, kKey256}) {
        SCOPED_TRACE(std::to_string(key.size()) + "-byte key");
        Cipher choose;
        ASSERT_EQ(choose.createChoose(), 0);
        ASSERT_EQ(choose.setKey(key, 41), 0);
        ZkKeyObject *keys[3] = {};
        ASSERT_EQ(CorxDeriveFPEChooseKeys(choose.ctx(), choose.object(), choose.key(), &keys[fc::kPrefix],
                                          &keys[fc::kEMES], &keys[fc::kLRFC]),
                  0);
        for (int member : {fc::kLRFC, fc::kEMES, fc::kPrefix}) {
            auto digest = cliSha256(concat(key, kSubkeyLabels[member]));
            ASSERT_TRUE(digest.has_value());
            ASSERT_EQ(digest->size(), 32u);
            ZkItem *bytes = nullptr;
            ASSERT_EQ(ZkGetKeyParam(keys[member], ZkKeyParamAES, reinterpret_cast<void **>(&bytes)), 0);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(hexOf(Bytes(bytes->data, bytes->data + bytes->len)), hexOf(prefixOf(*digest, key.size())))
                << kSubkeyLabels[member];
            EXPECT_EQ(keys[member]->keyNumber, 41u);
            ZkDestroyKeyObject(&keys[member]);
        }
        // And the member tweaks against the command line too.
        for (int member : {fc::kLRFC, fc::kEMES, fc::kPrefix}) {
            auto digest = cliSha256(concat(kTweakA, kSubtweakLabels[member]));
            ASSERT_TRUE(digest.has_value());
            EXPECT_EQ(hexOf(prefixOf(*digest, 16)), hexOf(memberTweak(kTweakA, member)));
        }
    }
}

// An AES-typed key of any length, as a key held elsewhere could deliver.
int anyLength(ZkLibCtx *, std::uint32_t, std::uint32_t) { return 0; }

TEST(FPEChooseKeys, KeyLengthsAndKeyNumbers) {
    struct Row {
        std::size_t length;
        int status;
    };
    const Row rows[] = {{16, 0}, {24, 0}, {32, 0}, {33, ZK_ERROR_INVALID_KEY_LENGTH}, {48, ZK_ERROR_INVALID_KEY_LENGTH}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + "-byte key");
        Cipher choose;
        ASSERT_EQ(choose.createChoose(), 0);
        ASSERT_EQ(choose.useBinary(), 0);
        ZkKeyObject *key = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(choose.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes bytes(row.length);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        ASSERT_EQ(CorxSetSymmetricKey(key, &item, ZK_SEL_KEY_PARAM_SET, anyLength, ZK_SYM_KEY_AES), 0);
        key->keyNumber = 6;
        key->secondKeyNumber = 9;
        EXPECT_EQ(ZkEncryptInit(choose.object(), key), row.status);
        if (row.status != 0) {
            EXPECT_EQ(firstStatus(choose.context()), static_cast<ZkU32>(row.status));
            EXPECT_EQ(choose.stateBits(), 0u);
        } else {
            // Encryption copies both numbers, into the members too;
            // decryption only the first, and no member key gets the second.
            const CorxFPECtx *fpe = qbr::fpeCtxOf(choose.object());
            EXPECT_EQ(fpe->keyNumber, 6u);
            EXPECT_EQ(fpe->secondKeyNumber, 9u);
            for (int member : {fc::kLRFC, fc::kEMES, fc::kPrefix}) {
                EXPECT_EQ(qbr::fpeCtxOf(choose.member(member))->keyNumber, 6u);
                EXPECT_EQ(qbr::fpeCtxOf(choose.member(member))->secondKeyNumber, 9u);
            }
            EXPECT_EQ(ZkDecryptInit(choose.object(), key), 0);
            EXPECT_EQ(fpe->keyNumber, 6u);
            EXPECT_EQ(fpe->secondKeyNumber, 0u);
            for (int member : {fc::kLRFC, fc::kEMES, fc::kPrefix})
                EXPECT_EQ(qbr::fpeCtxOf(choose.member(member))->secondKeyNumber, 0u);
            EXPECT_EQ(choose.stateBits(), fc::kStateDecrypt);
        }
        ZkDestroyKeyObject(&key);
    }
}

// ---------------------------------------------------------------------------
// Key numbers: the members are asked in the order LRFC, EME*, prefix.

struct KeyNumProbe {
    static std::string calls;
    static int answers[3];

    template <int Member>
    static int answer(ZkAlgorithmObject *, const unsigned char *, ZkU32, ZkU32 *keyNumber) {
        calls += "LEP"[Member];
        if (answers[Member] == 0)
            *keyNumber = static_cast<ZkU32>(Member + 1);
        return answers[Member];
    }
};
std::string KeyNumProbe::calls;
int KeyNumProbe::answers[3];

TEST(FPEChooseKeyNumber, MembersAskedInOrder) {
    using Slot = int (*)(ZkAlgorithmObject *, const unsigned char *, ZkU32, ZkU32 *);
    const Slot slots[3] = {KeyNumProbe::answer<0>, KeyNumProbe::answer<1>, KeyNumProbe::answer<2>};
    for (const auto &line : readDataFile("fpe/fpechoose_keynum_order.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 5u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        Cipher choose;
        ASSERT_EQ(choose.createChoose(), 0);
        for (int member = 0; member < 3; ++member) {
            const std::string &field = f[member];
            choose.memberCtx(member)->RetrieveKeyNum = field == "-" ? nullptr : slots[member];
            KeyNumProbe::answers[member] = field == "-" || field == "ok" ? 0 : std::stoi(field);
        }
        KeyNumProbe::calls.clear();
        const std::string text = "ABC123";
        ZkU32 number = 0;
        const int expected = std::stoi(f[3]);
        EXPECT_EQ(ZkRetrieveKeyNum(choose.object(), reinterpret_cast<const unsigned char *>(text.data()),
                                   static_cast<ZkU32>(text.size()), &number),
                  expected);
        EXPECT_EQ(KeyNumProbe::calls, f[4] == "-" ? "" : f[4]);
        if (expected == 0) {
            EXPECT_EQ(number, static_cast<ZkU32>(memberIndexOf(f[4].back()) + 1));
        } else {
            EXPECT_EQ(firstStatus(choose.context()), static_cast<ZkU32>(expected));
        }
    }
}

// With the ASCII packer's own operation: decimal clear text, protected
// text in 0-9A-Z with the key number embedded (groups B and C with a key
// number only).  The number comes back through the choose object whichever
// member protected the text.
TEST(FPEChooseKeyNumber, EmbeddedNumberComesBack) {
    ZkFPERange ranges[5] = {{48, 57, 0, 9, 48, 48, 10},
                            {48, 57, 0, 9, 48, 48, 36},
                            {65, 90, 10, 35, 55, 48, 36},
                            {48, 57, 0, 9, 48, 48, 36},
                            {65, 90, 10, 35, 55, 48, 36}};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 2, 2, 0x21, ranges};
    for (std::size_t digits : {6u, 12u, 45u}) {
        SCOPED_TRACE(std::to_string(digits) + " digits");
        Cipher choose;
        ASSERT_EQ(choose.createChoose(kTweakA), 0);
        ASSERT_EQ(ZkSetAlgorithmParam(choose.object(), ZkAlgorithmParamFPERangeList, &list), 0);
        ASSERT_EQ(choose.setKey(kKey128, 5), 0);
        std::string clear(digits, '0');
        for (std::size_t i = 0; i < digits; ++i)
            clear[i] = static_cast<char>('0' + (i * 7 + 3) % 10);
        const std::string protectedText = choose.encrypt(clear);
        ZkU32 number = 0;
        ASSERT_EQ(ZkRetrieveKeyNum(choose.object(), reinterpret_cast<const unsigned char *>(protectedText.data()),
                                   static_cast<ZkU32>(protectedText.size()), &number),
                  0);
        EXPECT_EQ(number, 5u);
        EXPECT_EQ(choose.decrypt(protectedText), clear);
    }
}

// ---------------------------------------------------------------------------
// Random data.

// A random implementation that counts what is drawn and hands out SHA-256
// counter blocks, or fails with a chosen status.
struct CountingRandom {
    std::uint64_t bytes = 0;
    std::uint32_t calls = 0;
    int failWith = 0;
    Bytes last; // the bytes of the last call
};

int countingGenerate(ZkRandomObject *object, unsigned char *output, std::uint32_t length) {
    auto *state = static_cast<CountingRandom *>(object->generatorCtx);
    ++state->calls;
    if (state->failWith != 0)
        return state->failWith;
    state->last.assign(length, 0);
    for (std::uint32_t at = 0; at < length; at += 32) {
        const std::uint64_t block = state->bytes + at;
        Bytes seed(8);
        for (int i = 0; i < 8; ++i)
            seed[static_cast<std::size_t>(i)] = static_cast<unsigned char>(block >> (56 - 8 * i));
        const Bytes digest = sha256(seed);
        std::memcpy(state->last.data() + at, digest.data(), std::min<std::uint32_t>(32, length - at));
    }
    std::memcpy(output, state->last.data(), length);
    state->bytes += length;
    return 0;
}

int countingRandomImpl(ZkRandomObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_RANDOM_IMPL)
        return ZK_ERROR_INVALID_TYPE;
    (*object)->generate = countingGenerate;
    (*object)->generatorCtx = info;
    return 0;
}

// The template's text for a row: itself, or d<count> for count digits.
std::string templateOf(const std::string &field) {
    if (field.size() > 1 && field[0] == 'd')
        return std::string(std::stoul(field.substr(1)), '5');
    return field;
}

struct BnFree {
    void operator()(BIGNUM *n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The model: the ASCII ranges packer keeps each position's class; the value
// (R bytes mod N) is written in mixed radix from the right.
std::string modelRandomText(const std::string &templ, const Bytes &drawn, std::uint32_t *bits) {
    Bn n(BN_new()), value(BN_bin2bn(drawn.data(), static_cast<int>(drawn.size()), nullptr));
    BN_CTX *bnCtx = BN_CTX_new();
    EXPECT_TRUE(n && value && bnCtx);
    EXPECT_EQ(BN_one(n.get()), 1);
    for (char c : templ)
        EXPECT_EQ(BN_mul_word(n.get(), c >= '0' && c <= '9' ? 10 : 26), 1);
    Bn largest(BN_dup(n.get()));
    EXPECT_EQ(BN_sub_word(largest.get(), 1), 1);
    *bits = static_cast<std::uint32_t>(BN_num_bits(largest.get()));
    EXPECT_EQ(BN_nnmod(value.get(), value.get(), n.get(), bnCtx), 1);
    std::string out = templ;
    for (std::size_t i = templ.size(); i > 0; --i) {
        const char c = templ[i - 1];
        const bool digit = c >= '0' && c <= '9';
        const BN_ULONG d = BN_div_word(value.get(), digit ? 10 : 26);
        out[i - 1] = static_cast<char>((digit ? '0' : c >= 'a' ? 'a' : 'A') + static_cast<int>(d));
    }
    EXPECT_TRUE(BN_is_zero(value.get()));
    BN_CTX_free(bnCtx);
    return out;
}

class RandomData {
public:
    RandomData() {
        EXPECT_EQ(choose_.createChoose(), 0);
        EXPECT_EQ(ZkCreateRandomObject(choose_.ctx(), countingRandomImpl, &state_, &random_), 0);
    }
    ~RandomData() { ZkDestroyRandomObject(&random_); }
    RandomData(const RandomData &) = delete;
    RandomData &operator=(const RandomData &) = delete;

    int generate(ZkRandomObject *random, const std::string &templ, unsigned char *output, ZkU32 size,
                 ZkU32 *length) {
        return choose_.classCtx()->GenerateRandomData(choose_.object(), random,
                                                      reinterpret_cast<const unsigned char *>(templ.data()),
                                                      static_cast<ZkU32>(templ.size()), output, size, length);
    }

    Cipher &choose() { return choose_; }
    ZkRandomObject *random() const { return random_; }
    CountingRandom &state() { return state_; }

private:
    Cipher choose_;
    CountingRandom state_;
    ZkRandomObject *random_ = nullptr;
};

TEST(FPEChooseRandomData, DrawsAndFormatsAsTheModel) {
    for (const auto &line : readDataFile("fpe/fpechoose_random.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 3u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        RandomData rd;
        const std::string templ = templateOf(f[0]);
        std::string out(templ.size(), '\0');
        ZkU32 length = 0;
        ASSERT_EQ(rd.generate(rd.random(), templ, reinterpret_cast<unsigned char *>(&out[0]),
                              static_cast<ZkU32>(out.size()), &length),
                  0);
        EXPECT_EQ(rd.state().calls, 1u);
        EXPECT_EQ(rd.state().bytes, std::stoull(f[2]));
        ASSERT_EQ(length, templ.size());
        std::uint32_t bits = 0;
        EXPECT_EQ(out, modelRandomText(templ, rd.state().last, &bits));
        EXPECT_EQ(bits, std::stoul(f[1]));
        EXPECT_EQ(CorxRandomValDrawLength(bits), std::stoul(f[2]));
    }
}

// A 4-digit template: 64 bytes a value, every value 0 .. 9999 written as
// four digits; over many draws the values spread over the whole domain.
TEST(FPEChooseRandomData, FourDigitTemplate) {
    RandomData rd;
    int low = 0, high = 0;
    for (int i = 0; i < 200; ++i) {
        char out[4];
        ZkU32 length = 0;
        ASSERT_EQ(rd.generate(rd.random(), "0000", reinterpret_cast<unsigned char *>(out), sizeof out, &length), 0);
        ASSERT_EQ(length, 4u);
        int value = 0;
        for (char c : out) {
            ASSERT_TRUE(c >= '0' && c <= '9');
            value = value * 10 + (c - '0');
        }
        low += value < 5000;
        high += value >= 5000;
    }
    EXPECT_EQ(rd.state().bytes, 200u * 64u);
    EXPECT_GT(low, 60);
    EXPECT_GT(high, 60);
}

// Too small an output answers 22 with the length needed and draws nothing;
// the same call with that length succeeds.  In place works.
TEST(FPEChooseRandomData, BufferTooSmallAndInPlace) {
    RandomData rd;
    unsigned char out[8] = {};
    ZkU32 length = 0;
    EXPECT_EQ(rd.generate(rd.random(), "1234", out, 3, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(rd.generate(rd.random(), "1234", nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(rd.state().calls, 0u);
    ASSERT_EQ(rd.generate(rd.random(), "1234", out, length, &length), 0);
    EXPECT_EQ(rd.state().bytes, 64u);
    std::uint32_t bits = 0;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), modelRandomText("1234", rd.state().last, &bits));

    std::string text = "Ab12";
    ASSERT_EQ(rd.generate(rd.random(), text, reinterpret_cast<unsigned char *>(&text[0]), 4, &length), 0);
    EXPECT_EQ(text, modelRandomText("Ab12", rd.state().last, &bits));
}

TEST(FPEChooseRandomData, Errors) {
    RandomData rd;
    unsigned char out[8];
    ZkU32 length = 0;
    EXPECT_EQ(rd.generate(nullptr, "1234", out, sizeof out, &length), ZK_ERROR_INVALID_OBJ);
    ZkRandomObject *empty = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(rd.choose().ctx(), nullptr, nullptr, &empty), 0);
    EXPECT_EQ(rd.generate(empty, "1234", out, sizeof out, &length), ZK_ERROR_INVALID_OBJ);
    ZkDestroyRandomObject(&empty);
    // Another kind of object in place of the random object.
    EXPECT_EQ(rd.generate(reinterpret_cast<ZkRandomObject *>(rd.choose().object()), "1234", out, sizeof out, &length),
              ZK_ERROR_INVALID_OBJ);
    EXPECT_EQ(rd.generate(rd.random(), "", out, sizeof out, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(rd.choose().classCtx()->GenerateRandomData(rd.choose().object(), rd.random(), nullptr, 4, out,
                                                         sizeof out, &length),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(rd.generate(rd.random(), "1234", out, sizeof out, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(rd.state().calls, 0u);
    // A character outside the packer's alphabet is the packer's to refuse.
    EXPECT_NE(rd.generate(rd.random(), "12-4", out, sizeof out, &length), 0);
    EXPECT_EQ(rd.state().calls, 0u);
}

// A generator failure ends the call with its status and disables the random
// object; a want of seed (37) leaves it usable.
TEST(FPEChooseRandomData, GeneratorFailures) {
    struct Row {
        int failWith;
        bool usableAfter;
    };
    for (const Row row : {Row{ZK_ERROR_GENERAL, false}, Row{ZK_ERROR_INSUFFICIENT_SEED, true},
                          Row{ZK_ERROR_MEMORY, false}}) {
        SCOPED_TRACE("generator answers " + std::to_string(row.failWith));
        RandomData rd;
        rd.state().failWith = row.failWith;
        unsigned char out[8];
        ZkU32 length = 0;
        EXPECT_EQ(rd.generate(rd.random(), "1234", out, sizeof out, &length), row.failWith);
        EXPECT_EQ(qbr::isUsable(rd.random()), row.usableAfter);
    }
}

// ---------------------------------------------------------------------------
// Creation, the object's layout and per-value errors.

TEST(FPEChooseObject, LayoutAfterCreation) {
    for (const Bytes &tweak : {Bytes{}, kTweakA}) {
        Cipher choose;
        ASSERT_EQ(choose.createChoose(tweak, 1), 0);
        ZkAlgorithmObject *object = choose.object();
        EXPECT_EQ(object->algClass, ZK_ALG_CLASS_CIPHER);
        EXPECT_EQ(object->subtype, ZK_CIPHER_SUBTYPE_FPE_CHOOSE);
        EXPECT_EQ(object->variant, 0x92);
        EXPECT_EQ(object->keyParam, ZkKeyParamAES);
        const CorxCipherClassCtx *classCtx = choose.classCtx();
        EXPECT_EQ(classCtx->plaintextBlockSize, 1u);
        EXPECT_EQ(classCtx->ciphertextBlockSize, 1u);
        EXPECT_EQ(classCtx->setupStage, ZK_CIPHER_SETUP_COMPLETE);
        EXPECT_EQ(classCtx->requiredVectorLength, 16u);
        EXPECT_EQ(classCtx->vectorLength, tweak.size());
        if (!tweak.empty()) {
            EXPECT_EQ(hexOf(Bytes(classCtx->vector, classCtx->vector + 16)), hexOf(tweak));
        }
        const CorxFPEChooseOwn *own = choose.own();
        EXPECT_EQ(own->head.blockLength, 16u);
        EXPECT_EQ(own->head.stateBits, 0u);
        EXPECT_EQ(own->variant, 1u);
        EXPECT_EQ(own->tweakLength, tweak.size());
        EXPECT_EQ(choose.member(fc::kLRFC)->subtype, ZK_CIPHER_SUBTYPE_LRFC);
        EXPECT_EQ(choose.member(fc::kEMES)->subtype, ZK_CIPHER_SUBTYPE_FPE_LONG);
        EXPECT_EQ(choose.member(fc::kPrefix)->subtype, ZK_CIPHER_SUBTYPE_PREFIX);
        // The choose object's own FPE context has no packer.
        EXPECT_EQ(qbr::fpeCtxOf(object)->PackData, nullptr);
    }
}

TEST(FPEChooseErrors, Creation) {
    struct Row {
        const char *what;
        void (*change)(ZkLRFCInfo &);
        int status;
    };
    static const unsigned char shortTweak[8] = {};
    const Row rows[] = {
        {"no block cipher", [](ZkLRFCInfo &i) { i.blockCipherImpl = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no digest", [](ZkLRFCInfo &i) { i.digestImpl = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no packer", [](ZkLRFCInfo &i) { i.packing = nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"variant 2", [](ZkLRFCInfo &i) { i.variant = 2; }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"DES, not AES", [](ZkLRFCInfo &i) { i.blockCipherImpl = ZkAlgorithmImplDES; },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"SHA-1, not SHA-256", [](ZkLRFCInfo &i) { i.digestImpl = ZkAlgorithmImplSHA1; },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"8-byte tweak",
         [](ZkLRFCInfo &i) {
             i.tweak = shortTweak;
             i.tweakLength = 8;
         },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Row &row : rows) {
        Cipher choose;
        ZkLRFCInfo info = choose.info({});
        row.change(info);
        // On an empty object, so that the object can be looked at after.
        ZkAlgorithmObject *object = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(choose.ctx(), nullptr, nullptr, &object), 0);
        EXPECT_EQ(ZkAlgorithmImplFPEChoose(&object, &info, ZK_SEL_ALGORITHM_PARAM_SET), row.status) << row.what;
        EXPECT_EQ(firstStatus(choose.context()), static_cast<ZkU32>(row.status)) << row.what;
        EXPECT_EQ(object->state, ZK_ALG_STATE_UNUSABLE) << row.what;
        EXPECT_EQ(object->classCtx, nullptr) << row.what;
        ZkKeyObject *none = nullptr;
        EXPECT_NE(ZkEncryptInit(object, none), 0);
        ZkDestroyAlgorithmObject(&object);
    }
    Cipher choose;
    ZkAlgorithmObject *object = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(choose.ctx(), nullptr, nullptr, &object), 0);
    EXPECT_EQ(ZkAlgorithmImplFPEChoose(&object, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkDestroyAlgorithmObject(&object);
    ZkLRFCInfo info = choose.info({});
    EXPECT_EQ(ZkAlgorithmImplFPEChoose(nullptr, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_NULL_ARG);
    ASSERT_EQ(choose.createChoose(), 0);
    ZkAlgorithmObject *made = choose.object();
    EXPECT_EQ(ZkAlgorithmImplFPEChoose(&made, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmImplFPEChoose(&made, &info, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(made->subtype, ZK_CIPHER_SUBTYPE_FPE_CHOOSE);
}

TEST(FPEChooseErrors, PerValue) {
    Cipher choose;
    ASSERT_EQ(choose.createChoose(), 0);
    std::string out;
    // Before any Init the driver refuses.
    EXPECT_NE(choose.run(true, "ABC12345", &out, false), 0);
    ASSERT_EQ(choose.setKey(kKey128), 0);
    // Whole values only: the Update drivers ask for mode 5.
    ASSERT_EQ(choose.init(true), 0);
    unsigned char buffer[64];
    ZkU32 written = 0;
    EXPECT_EQ(ZkEncryptUpdate(choose.object(), nullptr, reinterpret_cast<const unsigned char *>("ABC12345"), 8, buffer,
                              sizeof buffer, &written),
              ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(firstStatus(choose.context()), static_cast<ZkU32>(ZK_ERROR_INVALID_CALL_ORDER));
    EXPECT_EQ(choose.stateBits(), fc::kStateEncrypt);
    // An empty text has an empty domain: LRFC's 76 comes back unchanged.
    EXPECT_EQ(choose.run(true, "", &out), ZK_ERROR_FPE_INPUT_LENGTH_ZERO);
    // Too small an output is reported with the length needed; the repeated
    // call succeeds.
    ASSERT_EQ(choose.init(true), 0);
    EXPECT_EQ(ZkEncryptFinal(choose.object(), nullptr, reinterpret_cast<const unsigned char *>("ABC12345"), 8, buffer,
                             4, &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(ZkEncryptFinal(choose.object(), nullptr, reinterpret_cast<const unsigned char *>("ABC12345"), 8, buffer,
                             sizeof buffer, &written),
              0);
    EXPECT_EQ(choose.decrypt(std::string(reinterpret_cast<char *>(buffer), written)), "ABC12345");
    // A character outside the alphabet: the member's packer refuses it.
    EXPECT_NE(choose.run(true, "ABC-2345", &out), 0);
}

// Every allocation of creation, Init, a value through each member and
// random data may fail: the failure is reported, nothing leaks, and the
// object goes cleanly.
TEST(FPEChooseErrors, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    const std::string values[3] = {binaryText(10, 1), binaryText(40, 2), binaryText(150, 3)};
    bool completed = false;
    long rounds = 0;
    for (long failAt = 1; failAt < 2000 && !completed; ++failAt, ++rounds) {
        memory.reset();
        {
            // No error context: recording the members' refusals on the way
            // to the member that takes a value allocates too, and a failure
            // there is rightly not the value's failure.
            Cipher choose(qbr::test::countingMemoryImpl, false);
            CountingRandom drawn;
            ZkRandomObject *random = nullptr;
            ASSERT_EQ(ZkCreateRandomObject(choose.ctx(), countingRandomImpl, &drawn, &random), 0);
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            int status = choose.createChoose(kTweakA, 1);
            if (status == 0)
                status = choose.useBinary();
            if (status == 0)
                status = choose.setKey(kKey128);
            std::string back[3];
            for (int i = 0; i < 3 && status == 0; ++i) {
                std::string out;
                status = choose.run(true, values[i], &out);
                if (status == 0)
                    status = choose.run(false, out, &back[i]);
            }
            // Random data over the binary template "1011" (4 bits).
            char sample[4] = {};
            ZkU32 sampleLength = 0;
            if (status == 0)
                status = choose.classCtx()->GenerateRandomData(choose.object(), random,
                                                               reinterpret_cast<const unsigned char *>("1011"), 4,
                                                               reinterpret_cast<unsigned char *>(sample), 4,
                                                               &sampleLength);
            memory.failAt = -1;
            ZkDestroyRandomObject(&random);
            const long calls = memory.mallocCalls.load() - base;
            if (calls < failAt) {
                // Every allocation of the sequence has been failed once.
                EXPECT_EQ(status, 0);
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(back[i], values[i]);
                EXPECT_EQ(sampleLength, 4u);
                EXPECT_EQ(drawn.bytes, 32u);
                completed = true;
            } else {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "failing allocation " << failAt;
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << "failing allocation " << failAt;
    }
    EXPECT_GT(rounds, 10);
    EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------------------
// The independent model's fixture: ASCII texts under the default ranges
// packer; each line names the member, its key and tweak, and the result.

TEST(FPEChooseVectors, AgreeWithIndependentModel) {
    std::size_t count = 0;
    for (const auto &line : readDataFile("fpe/fpechoose_vectors.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 9u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto variant = static_cast<std::uint32_t>(std::stoul(f[0]));
        const Bytes key = fromHex(f[1]);
        const Bytes tweak = f[2] == "-" ? Bytes{} : fromHex(f[2]);
        const int member = memberIndexOf(f[4][0]);
        Cipher choose;
        ASSERT_EQ(choose.createChoose(tweak, variant), 0);
        ASSERT_EQ(choose.setKey(key), 0);
        EXPECT_EQ(choose.encrypt(f[7]), f[8]);
        EXPECT_EQ(choose.stateBits(), fc::kStateEncrypt | choiceBitOf(member));
        // The member key: the derivation's result for this key.
        ZkKeyObject *keys[3] = {};
        ASSERT_EQ(CorxDeriveFPEChooseKeys(choose.ctx(), choose.object(), choose.key(), &keys[fc::kPrefix],
                                          &keys[fc::kEMES], &keys[fc::kLRFC]),
                  0);
        ZkItem *bytes = nullptr;
        ASSERT_EQ(ZkGetKeyParam(keys[member], ZkKeyParamAES, reinterpret_cast<void **>(&bytes)), 0);
        EXPECT_EQ(hexOf(Bytes(bytes->data, bytes->data + bytes->len)), f[5]);
        for (ZkKeyObject *&k : keys)
            ZkDestroyKeyObject(&k);
        const CorxCipherClassCtx *memberCtx = choose.memberCtx(member);
        if (f[6] == "-") {
            EXPECT_EQ(memberCtx->vectorLength, 0u);
        } else {
            ASSERT_EQ(memberCtx->vectorLength, 16u);
            EXPECT_EQ(hexOf(Bytes(memberCtx->vector, memberCtx->vector + 16)), f[6]);
        }
        EXPECT_EQ(choose.decrypt(f[8]), f[7]);
        ++count;
    }
    EXPECT_GT(count, 0u);
}

} // namespace
} // namespace fpechoose_test
