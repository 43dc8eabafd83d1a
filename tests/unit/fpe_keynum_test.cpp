// Tests of key numbers in protected values, of decryption by key number and
// of random data in an FPE object's format.
//
// Key numbers: a format of this file protects decimal digits into text whose
// last character is a letter, the room that lets a cipher keyed with a key
// number embed it (tests/data/fpe/keynum_cases.txt).  Every protected value
// is checked against an independent reading of the embedding (C = E * q + k
// over the protected alphabets), read back through ZkFPDetermineKeyNum on a
// fresh object and on a keyed one, and decrypted.  The save info a
// key-number decryption init leaves is put in place by hand to drive the
// key-number check of ZkFPDecrypt and the release of what the save info
// holds (the switch itself runs against the loopback key server in
// fpe_keyswitch_loopback_test).
//
// Random data: the characters the format protects are replaced by others of
// their class, everything else stays; then the 22 protocol and the error
// paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/object.h"
#include "qbr-core/ibe/api/fpekeynum.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/util/strings.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_cases.h"
#include "support/fpe_format_checker.h"
#include "support/test_context.h"

namespace fpe_keynum_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::bytesOf;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::DataLine;
using qbr::test::TestContext;

constexpr char kCasesFile[] = "fpe/keynum_cases.txt";
constexpr char kRandomFile[] = "fpe/random_data.txt";
const std::vector<unsigned char> kAesKey = qbr::test::fromHex("2b7e151628aed2a6abf7158809cf4f3c");

class Fpe {
public:
    Fpe() = default;
    ~Fpe() { ZkDestroyFPEObject(&object_); }
    Fpe(const Fpe &) = delete;
    Fpe &operator=(const Fpe &) = delete;
    ZkFPEObject **out() { return &object_; }
    ZkFPEObject *get() const { return object_; }

private:
    ZkFPEObject *object_ = nullptr;
};

class Key {
public:
    Key() = default;
    ~Key() { ZkDestroyKeyObject(&key_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    // An AES key, carrying keyNumber unless it is 0.
    int load(ZkLibCtx *ctx, ZkU32 keyNumber) {
        if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key_); status != 0)
            return status;
        std::vector<unsigned char> bytes = kAesKey;
        ZkItem item{bytes.data(), static_cast<ZkU32>(bytes.size())};
        if (int status = ZkSetKeyParam(key_, ZkKeyParamAES, &item); status != 0)
            return status;
        return keyNumber == 0 ? 0 : ZkSetKeyParam(key_, ZkKeyParamKeyNum, &keyNumber);
    }
    ZkKeyObject *get() const { return key_; }

private:
    ZkKeyObject *key_ = nullptr;
};

class Random {
public:
    Random() = default;
    ~Random() { ZkDestroyRandomObject(&random_); }
    Random(const Random &) = delete;
    Random &operator=(const Random &) = delete;
    int create(ZkLibCtx *ctx) { return ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random_); }
    ZkRandomObject *get() const { return random_; }

private:
    ZkRandomObject *random_ = nullptr;
};

// ---------------------------------------------------------------------------
// The key-number format of these tests: the digits and capital letters of a
// text are protected, every other byte stays.  Clear text is digits (group
// A, radix 10); protected text uses 0-9A-Z (group C, radix 36) and A-Z for
// its last character (group B, radix 26) when a key number is embedded.

struct DigitsCtx {
    std::vector<std::uint32_t> positions;
    std::string text;
};

bool isProtected(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

int digitsDistill(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t, const unsigned char *text,
                  std::uint32_t length, unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    if ((mode & 3) == 0)
        return ZK_ERROR_GENERAL;
    auto *format = static_cast<DigitsCtx *>(object->formatCtx);
    format->text.assign(reinterpret_cast<const char *>(text), length);
    format->positions.clear();
    void *block = nullptr;
    if (int status = ZkMalloc(ctx, length + 1, 0, &block); status != 0)
        return status;
    auto *out = static_cast<unsigned char *>(block);
    for (std::uint32_t i = 0; i < length; ++i)
        if (isProtected(text[i])) {
            out[format->positions.size()] = text[i];
            format->positions.push_back(i);
        }
    *distilled = out;
    *count = static_cast<std::uint32_t>(format->positions.size());
    *capacity = length + 1;
    return 0;
}

int digitsReformat(ZkLibCtx *, ZkFPEObject *object, std::uint32_t, unsigned char fill,
                   const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                   std::uint32_t outputSize, std::uint32_t *outputLength) {
    const auto *format = static_cast<const DigitsCtx *>(object->formatCtx);
    *outputLength = static_cast<std::uint32_t>(format->text.size());
    if (output == nullptr || outputSize < format->text.size())
        return ZK_ERROR_BUFFER_TOO_SMALL;
    if (count > format->positions.size())
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    for (std::size_t i = 0; i < format->text.size(); ++i)
        output[i] = fill != 0 ? fill : static_cast<unsigned char>(format->text[i]);
    for (std::uint32_t i = 0; i < count; ++i)
        output[format->positions[i]] = distilled[i];
    return 0;
}

int noTweak(ZkLibCtx *, ZkFPEObject *, std::uint32_t, const unsigned char *, std::uint32_t, const unsigned char *,
            std::uint32_t, unsigned char **tweak, std::uint32_t *tweakLength) {
    *tweak = nullptr;
    *tweakLength = 0;
    return 0;
}

int digitsCtxDestroy(ZkFPEObject *, void *formatCtx) {
    delete static_cast<DigitsCtx *>(formatCtx);
    return 0;
}

// info: NULL, or a ZkU32 of format-word bits to add (the social-security
// bits give the format a tail of four clear digits outside cipher 1).
int keyDigitsImpl(ZkFPEObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_FPE_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    ZkFPEObject *self = *object;
    const ZkFPERange ranges[] = {
        {48, 57, 0, 9, 48, 48, 10},                               // A: clear digits
        {65, 90, 0, 25, 65, 65, 26},                              // B: the last protected character
        {48, 57, 0, 9, 48, 48, 36}, {65, 90, 10, 35, 55, 48, 36}, // C: the others
    };
    void *block = nullptr;
    if (int status = ZkMalloc(self->header.libCtx, sizeof ranges, 0, &block); status != 0)
        return status;
    std::copy(std::begin(ranges), std::end(ranges), static_cast<ZkFPERange *>(block));
    self->rangeBlock = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_ALPHABET, 1, 2, 0x21, static_cast<ZkFPERange *>(block)};
    self->Distill = digitsDistill;
    self->Reformat = digitsReformat;
    self->DeriveTweak = noTweak;
    self->formatCtx = new DigitsCtx;
    self->formatCtxDestroy = digitsCtxDestroy;
    self->formatWord = qbr::fpe::kFfxOverAlphabet | qbr::fpe::kKeyNumbersAccepted;
    if (info != nullptr)
        self->formatWord |= *static_cast<const ZkU32 *>(info);
    return 0;
}

// The key number an independent reading of the embedding finds in protected
// text: its protected characters as one mixed-radix number C (radix 36, the
// last radix 26), and k = C mod q with q = floor(36^(n-1) * 26 / 10^n).
// Short enough texts only (n <= 10 keeps every product below 2^64).
bool modelKeyNumber(const std::string &text, std::uint64_t *keyNumber) {
    std::string kept;
    for (unsigned char c : text)
        if (isProtected(c))
            kept.push_back(static_cast<char>(c));
    const std::size_t n = kept.size();
    if (n < 2 || n > 10 || kept.back() < 'A')
        return false;
    std::uint64_t value = 0, outer = 1, clear = 1;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const char c = kept[i];
        value = value * 36 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        outer *= 36;
        clear *= 10;
    }
    value = value * 26 + static_cast<std::uint64_t>(kept.back() - 'A');
    outer *= 26;
    clear *= 10;
    *keyNumber = value % (outer / clear);
    return true;
}

// ---------------------------------------------------------------------------

class KeyNumTest : public ::testing::Test {
protected:
    ZkLibCtx *ctx() const { return tc_.ctx(); }

    void makeKeyed(Fpe &fpe, ZkFPEImpl impl, ZkU32 keyNumber, bool encrypting) {
        ASSERT_EQ(ZkCreateFPEObject(ctx(), impl, nullptr, fpe.out()), 0);
        Key key;
        ASSERT_EQ(key.load(ctx(), keyNumber), 0);
        auto init = encrypting ? ZkFPEncryptInitKey : ZkFPDecryptInitKey;
        ASSERT_EQ(init(fpe.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    }

    int protect(ZkFPEObject *object, const std::string &clear, std::string *out) {
        std::string buffer(clear.size() + 8, '\0');
        ZkU32 length = 0;
        const int status = ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                                       reinterpret_cast<unsigned char *>(&buffer[0]),
                                       static_cast<ZkU32>(buffer.size()), &length);
        if (status == 0)
            *out = buffer.substr(0, length);
        return status;
    }

    // ZkFPDecrypt_withKeyNum, or ZkFPDecrypt for keyNumber -1.
    int access(ZkFPEObject *object, const std::string &value, std::string *out, long keyNumber = -1) {
        std::string buffer(value.size() + 8, '\0');
        ZkU32 length = 0;
        auto *output = reinterpret_cast<unsigned char *>(&buffer[0]);
        const int status =
            keyNumber < 0
                ? ZkFPDecrypt(object, nullptr, nullptr, 0, bytesOf(value), static_cast<ZkU32>(value.size()), output,
                              static_cast<ZkU32>(buffer.size()), &length)
                : ZkFPDecrypt_withKeyNum(object, nullptr, nullptr, 0, bytesOf(value),
                                         static_cast<ZkU32>(value.size()), output, static_cast<ZkU32>(buffer.size()),
                                         &length, static_cast<ZkU32>(keyNumber));
        if (status == 0)
            *out = buffer.substr(0, length);
        return status;
    }

    int determine(ZkFPEObject *object, const std::string &value, ZkU32 *keyNumber, ZkU32 algorithmId = ZK_FPE_ALG_FFX) {
        return ZkFPDetermineKeyNum(object, algorithmId, nullptr, 0, bytesOf(value), static_cast<ZkU32>(value.size()),
                                   keyNumber);
    }

    // Puts a save info naming key number `current` (in key-number entry 1)
    // on object, holding a reference on random.
    void attachSaveInfo(ZkFPEObject *object, ZkU32 current, ZkRandomObject *random) {
        void *block = nullptr;
        ASSERT_EQ(ZkMalloc(ctx(), sizeof(CorxKeyNumSaveInfo), 0, &block), 0);
        auto *info = static_cast<CorxKeyNumSaveInfo *>(block);
        *info = CorxKeyNumSaveInfo{};
        ASSERT_EQ(CorxStrdup("cards", &info->keyNum1.tableName, ctx()), 0);
        ASSERT_EQ(CorxStrdup("pay.example", &info->commonName1, ctx()), 0);
        info->keyNum1.keyNumber = current;
        info->keyNum1.algorithmWord = ZK_FPE_ALG_FFX;
        ASSERT_EQ(ZkAcquireObjectReference(random), 0);
        info->random = random;
        object->keyNumSaveInfo = info;
    }

    TestContext tc_;
};

std::string sameShape(const std::string &clear, const std::string &protectedText) {
    if (clear.size() != protectedText.size())
        return "length differs";
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const auto c = static_cast<unsigned char>(clear[i]);
        const auto p = static_cast<unsigned char>(protectedText[i]);
        if (isProtected(c) != isProtected(p) || (!isProtected(c) && c != p))
            return "position " + std::to_string(i);
    }
    return "";
}

TEST_F(KeyNumTest, EmbeddedKeyNumbersAreReadBackAndDecrypted) {
    for (const DataLine &line : casesOf(kCasesFile)) {
        SCOPED_TRACE(caseWhere(kCasesFile, line));
        ASSERT_EQ(line.fields.size(), 3u);
        const auto keyNumber = static_cast<ZkU32>(std::stoul(line.fields[0]));
        const std::string clear = line.fields[1];
        const int protectStatus = std::stoi(line.fields[2]);

        Fpe encrypt, decrypt, fresh;
        makeKeyed(encrypt, keyDigitsImpl, keyNumber, true);
        makeKeyed(decrypt, keyDigitsImpl, keyNumber, false);
        ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, nullptr, fresh.out()), 0);

        std::string value;
        ASSERT_EQ(protect(encrypt.get(), clear, &value), protectStatus);
        if (protectStatus != 0)
            continue;
        EXPECT_EQ(sameShape(clear, value), "") << value;
        std::uint64_t modelled = 0;
        ASSERT_TRUE(modelKeyNumber(value, &modelled)) << value;
        EXPECT_EQ(modelled, keyNumber) << value;

        ZkU32 read = 0;
        ASSERT_EQ(determine(fresh.get(), value, &read), 0);
        EXPECT_EQ(read, keyNumber);
        EXPECT_NE(fresh.get()->cipher1, nullptr); // the cipher built for reading stays
        read = 0;
        ASSERT_EQ(determine(fresh.get(), value, &read), 0);
        EXPECT_EQ(read, keyNumber);
        read = 0;
        ASSERT_EQ(determine(decrypt.get(), value, &read), 0);
        EXPECT_EQ(read, keyNumber);

        std::string back;
        ASSERT_EQ(access(decrypt.get(), value, &back), 0);
        EXPECT_EQ(back, clear);
        // An object keyed directly decrypts with its own key whatever key
        // number the caller names.
        ASSERT_EQ(access(decrypt.get(), value, &back, keyNumber), 0);
        EXPECT_EQ(back, clear);
        ASSERT_EQ(access(decrypt.get(), value, &back, keyNumber + 1), 0);
        EXPECT_EQ(back, clear);
    }
}

// The fresh object may be given any FPE algorithm for reading: the number is
// the packer's, not the cipher's.
TEST_F(KeyNumTest, ReadingWorksWithAnotherAlgorithm) {
    Fpe encrypt;
    makeKeyed(encrypt, keyDigitsImpl, 9, true);
    std::string value;
    ASSERT_EQ(protect(encrypt.get(), "4111-2222", &value), 0);
    for (ZkU32 algorithmId : {ZK_FPE_ALG_LRFC, ZK_FPE_ALG_FPE_CHOOSE}) {
        SCOPED_TRACE(algorithmId);
        Fpe other;
        ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, nullptr, other.out()), 0);
        ZkU32 read = 0;
        ASSERT_EQ(determine(other.get(), value, &read, algorithmId), 0);
        EXPECT_EQ(read, 9u);
    }
}

// With a tail (social-security mode 5) cipher 1 embeds the number in the
// value without its last four characters, and the reading leaves them out:
// read over the whole value, the last character would be a clear digit.
TEST_F(KeyNumTest, ReadingLeavesTheTailOut) {
    ZkU32 keepLastFour = qbr::fpe::kSocialSecurity | 5;
    Fpe encrypt, fresh;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, &keepLastFour, encrypt.out()), 0);
    Key key;
    ASSERT_EQ(key.load(ctx(), 4), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(encrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    std::string value;
    ASSERT_EQ(protect(encrypt.get(), "123-45-6789", &value), 0);
    EXPECT_EQ(value.substr(7), "6789");
    std::uint64_t modelled = 0;
    ASSERT_TRUE(modelKeyNumber(value.substr(0, 6), &modelled)) << value;
    EXPECT_EQ(modelled, 4u);
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, &keepLastFour, fresh.out()), 0);
    ZkU32 read = 0;
    ASSERT_EQ(determine(fresh.get(), value, &read), 0);
    EXPECT_EQ(read, 4u);
    // Four characters or fewer leave nothing to read.
    EXPECT_EQ(determine(fresh.get(), "12-34", &read), ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_F(KeyNumTest, ValuesOfAnotherKeyNumberAreRefusedNotMisread) {
    Fpe encrypt5, decrypt3;
    makeKeyed(encrypt5, keyDigitsImpl, 5, true);
    makeKeyed(decrypt3, keyDigitsImpl, 3, false);
    std::string value, back;
    ASSERT_EQ(protect(encrypt5.get(), "123456", &value), 0);
    EXPECT_EQ(access(decrypt3.get(), value, &back), ZK_ERROR_MISMATCHED_KEYNUM);
}

TEST_F(KeyNumTest, WithoutKeyNumberNothingIsEmbedded) {
    Fpe encrypt, decrypt;
    makeKeyed(encrypt, keyDigitsImpl, 0, true);
    makeKeyed(decrypt, keyDigitsImpl, 0, false);
    std::string value, back;
    ASSERT_EQ(protect(encrypt.get(), "123-456", &value), 0);
    EXPECT_EQ(value.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << value;
    ZkU32 read = 0;
    EXPECT_EQ(determine(decrypt.get(), value, &read), ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(access(decrypt.get(), value, &back), 0);
    EXPECT_EQ(back, "123-456");
}

// With save info the value's key number is read first: the object's own
// number decrypts at once, another one needs the identity switch.
TEST_F(KeyNumTest, SaveInfoDecryptsItsOwnKeyNumber) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    const std::uint32_t countBefore = qbr::header(random.get())->refCount;
    Fpe encrypt3, encrypt5;
    makeKeyed(encrypt3, keyDigitsImpl, 3, true);
    makeKeyed(encrypt5, keyDigitsImpl, 5, true);
    std::string value3, value5, back;
    ASSERT_EQ(protect(encrypt3.get(), "555-0100", &value3), 0);
    ASSERT_EQ(protect(encrypt5.get(), "555-0100", &value5), 0);
    {
        Fpe decrypt;
        makeKeyed(decrypt, keyDigitsImpl, 3, false);
        attachSaveInfo(decrypt.get(), 3, random.get());
        EXPECT_EQ(qbr::header(random.get())->refCount, countBefore + 1);

        ASSERT_EQ(access(decrypt.get(), value3, &back), 0);
        EXPECT_EQ(back, "555-0100");
        ASSERT_EQ(access(decrypt.get(), value3, &back, 3), 0);
        EXPECT_EQ(back, "555-0100");
        // Another number needs identities rebuilt for it, which this save
        // info cannot give (no multiple-precision context to make them
        // in): the switch fails and the object stays on its own number.
        EXPECT_EQ(access(decrypt.get(), value5, &back), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(access(decrypt.get(), value3, &back, 4), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        EXPECT_EQ(tc_.lastStatuses().front(), static_cast<ZkU32>(ZK_ERROR_INVALID_ASSOCIATED_INFO));
        EXPECT_EQ(decrypt.get()->keyNumSaveInfo->keyNum1.keyNumber, 3u);
        ASSERT_EQ(access(decrypt.get(), value3, &back), 0);
        EXPECT_EQ(back, "555-0100");
        // Reading the number of a value that carries none fails the decryption.
        EXPECT_EQ(access(decrypt.get(), "----", &back), ZK_ERROR_INVALID_INPUT_LENGTH);
    }
    // The object's destruction released the save info's reference.
    EXPECT_EQ(qbr::header(random.get())->refCount, countBefore);
}

TEST_F(KeyNumTest, KeyInitDropsTheSaveInfo) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    const std::uint32_t countBefore = qbr::header(random.get())->refCount;
    Fpe decrypt;
    makeKeyed(decrypt, keyDigitsImpl, 3, false);
    attachSaveInfo(decrypt.get(), 3, random.get());
    Key key;
    ASSERT_EQ(key.load(ctx(), 3), 0);
    ASSERT_EQ(ZkFPDecryptInitKey(decrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(decrypt.get()->keyNumSaveInfo, nullptr);
    EXPECT_EQ(qbr::header(random.get())->refCount, countBefore);
}

// Everything a full save info holds (strings, a coder copy, references on a
// random object and a multiple-precision context) is given back when the
// object goes, and the save info's coders are the ones a key-number read
// uses.
TEST(KeyNumMemoryTest, SaveInfoLeavesNothingBehind) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        TestContext tc(true, qbr::test::countingMemoryImpl);
        ZkLibCtx *ctx = tc.ctx();
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        Random random;
        ASSERT_EQ(random.create(ctx), 0);
        const std::uint32_t randomCount = qbr::header(random.get())->refCount;
        const std::uint32_t mpCount = qbr::header(mp)->refCount;
        std::string value;
        {
            Fpe encrypt;
            ASSERT_EQ(ZkCreateFPEObject(ctx, keyDigitsImpl, nullptr, encrypt.out()), 0);
            Key key;
            ASSERT_EQ(key.load(ctx, 6), 0);
            ASSERT_EQ(ZkFPEncryptInitKey(encrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
            std::string buffer(16, '\0');
            ZkU32 length = 0;
            ASSERT_EQ(ZkFPEncrypt(encrypt.get(), nullptr, nullptr, 0, bytesOf(std::string("8765-4321")), 9,
                                  reinterpret_cast<unsigned char *>(&buffer[0]), 16, &length),
                      0);
            value = buffer.substr(0, length);
        }
        {
            Fpe decrypt;
            ASSERT_EQ(ZkCreateFPEObject(ctx, keyDigitsImpl, nullptr, decrypt.out()), 0);
            Key key;
            ASSERT_EQ(key.load(ctx, 6), 0);
            ASSERT_EQ(ZkFPDecryptInitKey(decrypt.get(), ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
            void *block = nullptr;
            ASSERT_EQ(ZkMalloc(ctx, sizeof(CorxKeyNumSaveInfo), 0, &block), 0);
            auto *info = static_cast<CorxKeyNumSaveInfo *>(block);
            *info = CorxKeyNumSaveInfo{};
            decrypt.get()->keyNumSaveInfo = info;
            const ZkDerCoderArray defaults = CorxDefaultDerCoders();
            void *coders = nullptr;
            ASSERT_EQ(ZkMalloc(ctx, defaults.count * static_cast<ZkU32>(sizeof(ZkDerCoder)), 0, &coders), 0);
            std::copy(defaults.coders, defaults.coders + defaults.count, static_cast<ZkDerCoder *>(coders));
            info->coders = static_cast<ZkDerCoder *>(coders);
            info->coderCount = defaults.count;
            ASSERT_EQ(CorxStrdup("cards", &info->keyNum1.tableName, ctx), 0);
            ASSERT_EQ(CorxStrdup("cards", &info->keyNum2.tableName, ctx), 0);
            ASSERT_EQ(CorxStrdup("a.example", &info->commonName1, ctx), 0);
            ASSERT_EQ(CorxStrdup("b.example", &info->commonName2, ctx), 0);
            info->keyNum2.keyNumber = 6; // key number 1 is 0: the current number is 2's
            ASSERT_EQ(ZkAcquireObjectReference(random.get()), 0);
            info->random = random.get();
            ASSERT_EQ(ZkAcquireObjectReference(mp), 0);
            info->mpCtx = mp;

            // The number is read through the saved coders, matches the
            // current one (key number 2's, as key number 1 is 0), and the
            // object's own keys decrypt.
            std::string buffer(16, '\0');
            ZkU32 length = 0;
            ASSERT_EQ(ZkFPDecrypt(decrypt.get(), nullptr, nullptr, 0, bytesOf(value),
                                  static_cast<ZkU32>(value.size()), reinterpret_cast<unsigned char *>(&buffer[0]), 16,
                                  &length),
                      0);
            EXPECT_EQ(buffer.substr(0, length), "8765-4321");
            ZkU32 read = 0;
            ASSERT_EQ(ZkFPDetermineKeyNum(decrypt.get(), 0, nullptr, 0, bytesOf(value),
                                          static_cast<ZkU32>(value.size()), &read),
                      0);
            EXPECT_EQ(read, 6u);
            EXPECT_EQ(qbr::header(random.get())->refCount, randomCount + 1);
            EXPECT_EQ(qbr::header(mp)->refCount, mpCount + 1);
        }
        EXPECT_EQ(qbr::header(random.get())->refCount, randomCount);
        EXPECT_EQ(qbr::header(mp)->refCount, mpCount);
        ZkDestroyMpIntCtx(&mp);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

// Clearing a save info frees its four strings and its coder copy, releases
// its references and zeroes the record, which stays the caller's; freeing
// does the same and gives the record back.  A NULL record changes nothing.
TEST(KeyNumMemoryTest, ClearingEmptiesTheSaveInfoAndFreeingGivesItBack) {
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    {
        TestContext tc(true, qbr::test::countingMemoryImpl);
        ZkLibCtx *ctx = tc.ctx();
        Random random;
        ASSERT_EQ(random.create(ctx), 0);
        const std::uint32_t randomCount = qbr::header(random.get())->refCount;
        const long empty = memory.live.load();

        void *block = nullptr;
        ASSERT_EQ(ZkMalloc(ctx, sizeof(CorxKeyNumSaveInfo), 0, &block), 0);
        auto *info = static_cast<CorxKeyNumSaveInfo *>(block);
        *info = CorxKeyNumSaveInfo{};
        const long recordOnly = memory.live.load();
        ASSERT_EQ(recordOnly, empty + 1);
        auto fill = [&] {
            const ZkDerCoderArray defaults = CorxDefaultDerCoders();
            void *coders = nullptr;
            ASSERT_EQ(ZkMalloc(ctx, defaults.count * static_cast<ZkU32>(sizeof(ZkDerCoder)), 0, &coders), 0);
            std::copy(defaults.coders, defaults.coders + defaults.count, static_cast<ZkDerCoder *>(coders));
            info->coders = static_cast<ZkDerCoder *>(coders);
            info->coderCount = defaults.count;
            ASSERT_EQ(CorxStrdup("cards", &info->keyNum1.tableName, ctx), 0);
            ASSERT_EQ(CorxStrdup("cards", &info->keyNum2.tableName, ctx), 0);
            ASSERT_EQ(CorxStrdup("a.example", &info->commonName1, ctx), 0);
            ASSERT_EQ(CorxStrdup("b.example", &info->commonName2, ctx), 0);
            info->keyNum1.keyNumber = 3;
            info->keyNum2.keyNumber = 6;
            ASSERT_EQ(ZkAcquireObjectReference(random.get()), 0);
            info->random = random.get();
        };
        fill();
        ASSERT_EQ(memory.live.load(), recordOnly + 5);
        ASSERT_EQ(qbr::header(random.get())->refCount, randomCount + 1);

        // NULL: nothing freed, nothing released.
        CorxClearKeyNumSaveInfo(ctx, nullptr);
        CorxFreeKeyNumSaveInfo(ctx, nullptr);
        EXPECT_EQ(memory.live.load(), recordOnly + 5);
        EXPECT_EQ(qbr::header(random.get())->refCount, randomCount + 1);

        // Clearing: only the record is left, all zero; a second clear is harmless.
        const long freesBefore = memory.frees.load();
        CorxClearKeyNumSaveInfo(ctx, info);
        EXPECT_EQ(memory.live.load(), recordOnly);
        EXPECT_EQ(memory.frees.load(), freesBefore + 5);
        EXPECT_EQ(qbr::header(random.get())->refCount, randomCount);
        const auto *bytes = static_cast<const unsigned char *>(block);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(CorxKeyNumSaveInfo), [](unsigned char b) { return b == 0; }));
        EXPECT_EQ(qbr::fpe::currentKeyNumber(*info), 0u);
        CorxClearKeyNumSaveInfo(ctx, info);
        EXPECT_EQ(memory.live.load(), recordOnly);

        // Freeing a full one: the record goes with what it held.
        fill();
        ASSERT_EQ(memory.live.load(), recordOnly + 5);
        CorxFreeKeyNumSaveInfo(ctx, info);
        EXPECT_EQ(memory.live.load(), empty);
        EXPECT_EQ(qbr::header(random.get())->refCount, randomCount);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

TEST_F(KeyNumTest, DetermineErrors) {
    Fpe digits, letters, empty;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, nullptr, digits.out()), 0);
    makeKeyed(letters, ZkFPEImplLettersNumbers, 0, false);
    ASSERT_EQ(ZkCreateFPEObject(ctx(), nullptr, nullptr, empty.out()), 0);
    Key key;
    ASSERT_EQ(key.load(ctx(), 0), 0);
    const std::string value = "12345Z";
    const std::string dashes = "--";
    ZkU32 read = 0;
    struct Case {
        const char *what;
        ZkFPEObject *object;
        ZkU32 algorithmId;
        const unsigned char *input;
        ZkU32 length;
        ZkU32 *out;
        int status;
    } cases[] = {
        {"no object", nullptr, 30, bytesOf(value), 6, &read, ZK_ERROR_NULL_ARG},
        {"no input", digits.get(), 30, nullptr, 6, &read, ZK_ERROR_NULL_ARG},
        {"empty input", digits.get(), 30, bytesOf(value), 0, &read, ZK_ERROR_NULL_ARG},
        {"no out", digits.get(), 30, bytesOf(value), 6, nullptr, ZK_ERROR_NULL_ARG},
        {"another kind", reinterpret_cast<ZkFPEObject *>(key.get()), 30, bytesOf(value), 6, &read,
         ZK_ERROR_INVALID_FPE_OBJ},
        {"no format", empty.get(), 30, bytesOf(value), 6, &read, ZK_ERROR_INVALID_FPE_OBJ},
        {"format without key numbers", letters.get(), 30, bytesOf(value), 6, &read, ZK_ERROR_UNIMPLEMENTED},
        {"nothing protected", digits.get(), 30, bytesOf(dashes), 2, &read, ZK_ERROR_INVALID_INPUT_LENGTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZkFPDetermineKeyNum(c.object, c.algorithmId, nullptr, 0, c.input, c.length, c.out), c.status);
    }

    // An algorithm id without a cipher is refused and leaves no cipher.
    Fpe unknown;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, nullptr, unknown.out()), 0);
    EXPECT_EQ(determine(unknown.get(), value, &read, 28), ZK_ERROR_INVALID_ALGORITHM);
    EXPECT_EQ(unknown.get()->cipher1, nullptr);
}

TEST_F(KeyNumTest, DecryptErrors) {
    Fpe decrypt;
    makeKeyed(decrypt, keyDigitsImpl, 0, false);
    Key key;
    ASSERT_EQ(key.load(ctx(), 0), 0);
    std::string back;
    EXPECT_EQ(access(nullptr, "123456", &back), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(access(reinterpret_cast<ZkFPEObject *>(key.get()), "123456", &back), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(access(reinterpret_cast<ZkFPEObject *>(key.get()), "123456", &back, 3), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(access(decrypt.get(), "", &back), ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT);
}

// ---------------------------------------------------------------------------
// Random data.

class RandomDataTest : public KeyNumTest {
protected:
    void SetUp() override { ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0); }
    void TearDown() override { ZkDestroyMpIntCtx(&mp_); }

    // The object and the independent description of a row's format.
    void makeFormat(const DataLine &line, Fpe &fpe, qbr::test::FpeFormatDesc *desc) {
        if (line.fields[0] == "letters") {
            ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, fpe.out()), 0);
            *desc = qbr::test::FpeFormatDesc::lettersNumbers();
            return;
        }
        ASSERT_EQ(line.fields[0], "numbers");
        ZkFPENumbersInfo info{line.fields[1].c_str(), line.fields[2].c_str(), mp_};
        ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplNumbers, &info, fpe.out()), 0);
        *desc = qbr::test::FpeFormatDesc::numbers(line.fields[1], line.fields[2]);
    }

    int generate(ZkFPEObject *object, ZkRandomObject *random, const std::string &input, std::string *out) {
        std::string buffer(input.size() + 8, '\0');
        ZkU32 length = 0;
        const int status = ZkFPGenerateRandomData(object, random, bytesOf(input), static_cast<ZkU32>(input.size()),
                                                  reinterpret_cast<unsigned char *>(&buffer[0]),
                                                  static_cast<ZkU32>(buffer.size()), &length);
        if (status == 0)
            *out = buffer.substr(0, length);
        return status;
    }

    ZkMpIntCtx *mp_ = nullptr;
};

// Every template of the table, on an object without ciphers (a temporary
// cipher makes the characters) and with the library context's random
// object: the result passes the independent format check, and draws differ.
TEST_F(RandomDataTest, ResultsKeepTheFormat) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamRandomObj, random.get()), 0);
    for (const DataLine &line : casesOf(kRandomFile)) {
        SCOPED_TRACE(caseWhere(kRandomFile, line));
        ASSERT_EQ(line.fields.size(), 4u);
        Fpe fpe;
        qbr::test::FpeFormatDesc desc;
        makeFormat(line, fpe, &desc);
        const std::string input = qbr::test::textOf(line.fields[3]);
        std::vector<std::string> draws;
        for (int i = 0; i < 8; ++i) {
            std::string out;
            ASSERT_EQ(generate(fpe.get(), nullptr, input, &out), 0);
            EXPECT_EQ(qbr::test::checkFpeFormat(desc, input, out), "") << out;
            draws.push_back(out);
        }
        EXPECT_NE(std::count(draws.begin(), draws.end(), draws.front()), static_cast<long>(draws.size()))
            << "eight equal draws: " << draws.front();
    }
}

// An object keyed with the FPE-choose cipher makes the characters with its
// own cipher 1; the random object is the caller's.
TEST_F(RandomDataTest, KeyedChooseObjectUsesItsCipher) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    Fpe fpe;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, fpe.out()), 0);
    Key key;
    ASSERT_EQ(key.load(ctx(), 0), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(fpe.get(), ZK_FPE_ALG_FPE_CHOOSE, key.get(), 0, nullptr, nullptr, nullptr, 0), 0);
    ZkAlgorithmObject *cipher = fpe.get()->cipher1;
    const std::string input = "Order-7731/ab";
    std::string out;
    ASSERT_EQ(generate(fpe.get(), random.get(), input, &out), 0);
    EXPECT_EQ(qbr::test::checkFpeFormat(qbr::test::FpeFormatDesc::lettersNumbers(), input, out), "") << out;
    EXPECT_EQ(fpe.get()->cipher1, cipher);
    // The object still protects and the cipher is untouched by the draw.
    std::string protectedText, again;
    ASSERT_EQ(protect(fpe.get(), input, &protectedText), 0);
    ASSERT_EQ(generate(fpe.get(), random.get(), input, &out), 0);
    ASSERT_EQ(protect(fpe.get(), input, &again), 0);
    EXPECT_EQ(again, protectedText);
}

// Social-security modes: mode 5 keeps its last four digits, mode 9
// replaces all nine, and a value of four digits leaves nothing in mode 5.
TEST_F(RandomDataTest, TheTailStays) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    const std::string input = "123-45-6789";
    for (ZkU32 mode : {5u, 9u}) {
        SCOPED_TRACE(mode);
        ZkU32 word = qbr::fpe::kSocialSecurity | mode;
        Fpe fpe;
        ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, &word, fpe.out()), 0);
        std::vector<std::string> draws;
        for (int i = 0; i < 8; ++i) {
            std::string out;
            ASSERT_EQ(generate(fpe.get(), random.get(), input, &out), 0);
            ASSERT_EQ(out.size(), input.size());
            EXPECT_EQ(out.substr(3, 1) + out.substr(6, 1), "--") << out;
            EXPECT_EQ(out.find_first_not_of("0123456789-"), std::string::npos) << out;
            if (mode == 5) {
                EXPECT_EQ(out.substr(7), "6789") << out;
            }
            draws.push_back(mode == 5 ? out.substr(0, 6) : out.substr(7));
        }
        // What is replaced changes between draws.
        EXPECT_NE(std::count(draws.begin(), draws.end(), draws.front()), static_cast<long>(draws.size()));
    }
    ZkU32 keepLastFour = qbr::fpe::kSocialSecurity | 5;
    Fpe fpe;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), keyDigitsImpl, &keepLastFour, fpe.out()), 0);
    std::string out;
    EXPECT_EQ(generate(fpe.get(), random.get(), "12-34", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_F(RandomDataTest, Errors) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    Fpe letters, keyed, empty;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, letters.out()), 0);
    makeKeyed(keyed, ZkFPEImplLettersNumbers, 0, true);
    ASSERT_EQ(ZkCreateFPEObject(ctx(), nullptr, nullptr, empty.out()), 0);
    Key key;
    ASSERT_EQ(key.load(ctx(), 0), 0);
    const std::string text = "AB12-cd";
    const std::string separators = "-/-";
    unsigned char out[16];
    ZkU32 length = 0;
    struct Case {
        const char *what;
        ZkFPEObject *object;
        ZkRandomObject *random;
        const unsigned char *input;
        ZkU32 inputLength;
        ZkU32 *outputLength;
        int status;
    } cases[] = {
        {"no object", nullptr, random.get(), bytesOf(text), 7, &length, ZK_ERROR_NULL_ARG},
        {"no input", letters.get(), random.get(), nullptr, 7, &length, ZK_ERROR_NULL_ARG},
        {"empty input", letters.get(), random.get(), bytesOf(text), 0, &length, ZK_ERROR_NULL_ARG},
        {"no length pointer", letters.get(), random.get(), bytesOf(text), 7, nullptr, ZK_ERROR_NULL_ARG},
        {"another kind", reinterpret_cast<ZkFPEObject *>(key.get()), random.get(), bytesOf(text), 7, &length,
         ZK_ERROR_INVALID_FPE_OBJ},
        {"no format", empty.get(), random.get(), bytesOf(text), 7, &length, ZK_ERROR_INVALID_FPE_OBJ},
        {"no random object anywhere", letters.get(), nullptr, bytesOf(text), 7, &length, ZK_ERROR_NO_RANDOM_OBJECT},
        {"random of another kind", letters.get(), reinterpret_cast<ZkRandomObject *>(key.get()), bytesOf(text), 7,
         &length, ZK_ERROR_INVALID_RANDOM_OBJ},
        // The FFX cipher has no random-data operation; the count is
        // checked before it.
        {"cipher without the operation", keyed.get(), random.get(), bytesOf(text), 7, &length,
         ZK_ERROR_INVALID_CIPHER_OBJ},
        {"nothing to replace", keyed.get(), random.get(), bytesOf(separators), 3, &length,
         ZK_ERROR_INVALID_INPUT_LENGTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZkFPGenerateRandomData(c.object, c.random, c.input, c.inputLength, out, sizeof out, c.outputLength),
                  c.status);
    }
}

TEST_F(RandomDataTest, Answers22WithTheLengthBeforeAnythingElse) {
    Random random;
    ASSERT_EQ(random.create(ctx()), 0);
    Fpe letters;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, letters.out()), 0);
    const std::string text = "AB12-cd";
    ZkU32 length = 0;
    EXPECT_EQ(ZkFPGenerateRandomData(letters.get(), random.get(), bytesOf(text), 7, nullptr, 64, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    unsigned char out[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    length = 0;
    EXPECT_EQ(ZkFPGenerateRandomData(letters.get(), random.get(), bytesOf(text), 7, out, 6, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(out[0], '?');
}

} // namespace
} // namespace fpe_keynum_test
