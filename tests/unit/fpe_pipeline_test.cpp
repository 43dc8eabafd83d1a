// fpe_pipeline_test.cpp - the FPE object's key inits and its processing
// pipeline: algorithm identifiers, the init rules, known answers through the
// whole pipeline against an independent model, the output-size protocol and
// the failure paths.
//
// Most cases run on a digits format of this file (every decimal digit is
// protected, every other byte stays) whose format word each case chooses,
// and on a coder list of this file that records the identifier it is asked
// to decode and builds an FF1 cipher (zk_ffx.h) for it: the init rules and
// the pipeline are then seen apart from the library's formats and coders.
// The cases at the end run the library's own letters-and-numbers format
// through the library's default coder list.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpealphabet.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ffx.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_fpe_packing.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/fpe_format_checker.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// Returns a pointer into the string's own storage, so it is valid only while that string lives
// unchanged. A literal argument makes a temporary string that lasts to the end of the full
// expression, which covers a call that uses the pointer as an argument.
const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

// ---------------------------------------------------------------------------
// The digits format.

struct DigitsInfo {
    // Copied as it stands into the object's formatWord by digitsFormat. The init rules read it,
    // while the digits functions themselves never look at it.
    std::uint32_t formatWord;
};

// What Reformat needs of the last Distill.
struct DigitsCtx {
    // Borrowed from the caller's input and not copied: Reformat reads it again, so the input must
    // stay in place from Distill to Reformat.
    const unsigned char *text;
    std::uint32_t textLength;
    std::uint32_t count;
    // The offset in the text of each distilled digit, in order. Distill refuses texts over 512
    // bytes, so neither the array nor the 16-bit offset can overflow.
    std::uint16_t positions[512];
};

// Copies the digits of the text into a new block and notes where each one stood, so that
// digitsReformat can put the processed digits back. For "012-345-6789" it gives "0123456789", a
// count of 10 and the positions 0, 1, 2, 4, 5, 6, 8, 9, 10 and 11. On success the block passes to
// the caller.
int digitsDistill(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                  const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                  std::uint32_t *count, std::uint32_t *capacity) {
    // A mode with neither of its two low bits set is refused before anything is allocated.
    if ((mode & 3) == 0)
        return ZK_ERROR_GENERAL;
    if (keyNumberFlag != 0)
        return ZK_ERROR_UNIMPLEMENTED;
    // This bound is what keeps the writes to positions inside its 512 entries, because a text can
    // consist of digits alone.
    if (textLength > 512)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    auto *format = static_cast<DigitsCtx *>(object->formatCtx);
    void *block = nullptr;
    // The count is not known yet, so the block is sized for the worst case of a text made up
    // wholly of digits. The same size is reported as the capacity.
    if (int status = ZkMalloc(ctx, textLength, 0, &block); status != 0)
        return status;
    auto *out = static_cast<unsigned char *>(block);
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < textLength; ++i)
        if (text[i] >= '0' && text[i] <= '9') {
            format->positions[n] = static_cast<std::uint16_t>(i);
            out[n++] = text[i];
        }
    // The context is completed only after the allocation has succeeded. It describes the latest
    // text only, so the next Distill on this object overwrites it.
    format->text = text;
    format->textLength = textLength;
    format->count = n;
    *distilled = out;
    *count = n;
    *capacity = textLength;
    return 0;
}

// Rebuilds the text from the one remembered by digitsDistill: the whole original is copied first,
// then the digit positions are overwritten. Separators therefore come through untouched, and the
// output is as long as the input.
int digitsReformat(ZkLibCtx *, ZkFPEObject *object, std::uint32_t, unsigned char, const unsigned char *distilled,
                   std::uint32_t count, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    auto *format = static_cast<DigitsCtx *>(object->formatCtx);
    *outputLength = format->textLength;
    // The needed length has been stored by this point, so a caller with too small a buffer still
    // learns the size. Only the size is compared, not the pointer; a null output has to be stopped
    // before the copy below.
    if (outputSize < format->textLength)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    // The positions belong to the last Distill, so a different number of digits cannot be placed
    // and is refused before the output is touched.
    if (count != format->count)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    // memmove allows the output buffer to overlap the remembered input text.
    std::memmove(output, format->text, format->textLength);
    for (std::uint32_t i = 0; i < count; ++i)
        output[format->positions[i]] = distilled[i];
    return 0;
}

// The first 16 bytes of the digest for both ciphers; none without one.
int digitsTweak(ZkLibCtx *ctx, ZkFPEObject *, std::uint32_t, const unsigned char *digest, std::uint32_t digestLength,
                const unsigned char *, std::uint32_t, unsigned char **tweak, std::uint32_t *tweakLength) {
    *tweak = nullptr;
    *tweakLength = 0;
    // A missing or short digest is not a failure: the call succeeds with a null tweak of length 0,
    // which the two stores above have already set.
    if (digest == nullptr || digestLength < 16)
        return 0;
    void *block = nullptr;
    if (int status = ZkMalloc(ctx, 16, 0, &block); status != 0)
        return status;
    // The tweak is a copy in its own block, so it does not depend on how long the digest buffer
    // lives. This format never frees it; ownership passes to the caller with the pointer.
    std::memcpy(block, digest, 16);
    *tweak = static_cast<unsigned char *>(block);
    *tweakLength = 16;
    return 0;
}

// Releases the block that digitsFormat stored in formatCtx, using the same library context that
// allocated it. The text pointer inside it is borrowed and is not freed.
int digitsCtxDestroy(ZkFPEObject *object, void *formatCtx) {
    ZkFree(object->header.libCtx, &formatCtx);
    return 0;
}

// Turns an object into a digits object: it allocates the Distill context and the one-entry range
// list, then installs the three format functions and the format word. Requests other than setting
// the parameters are refused without touching the object.
int digitsFormat(ZkFPEObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_FPE_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    ZkFPEObject *fpe = *object;
    ZkLibCtx *ctx = fpe->header.libCtx;
    void *format = nullptr;
    if (int status = ZkMalloc(ctx, sizeof(DigitsCtx), 0, &format); status != 0)
        return status;
    // The context and its destroy function are installed before the second allocation. If that one
    // fails, the object already holds what is needed to release the first block;
    // AllocationFailuresLeakNothing depends on this order.
    fpe->formatCtx = format;
    fpe->formatCtxDestroy = digitsCtxDestroy;
    void *ranges = nullptr;
    if (int status = ZkMalloc(ctx, sizeof(ZkFPERange), 0, &ranges); status != 0)
        return status;
    *static_cast<ZkFPERange *>(ranges) = ZkFPERange{48, 57, 0, 9, 48, 48, 10};
    // One range covering the characters '0' (48) to '9' (57), ten symbols. The range lives in a
    // ZkMalloc block handed to the object with the list; digitsCtxDestroy does not free it, so the
    // object's own teardown has to.
    fpe->rangeBlock = ZkFPERangeList{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, static_cast<ZkFPERange *>(ranges)};
    fpe->Distill = digitsDistill;
    fpe->Reformat = digitsReformat;
    fpe->DeriveTweak = digitsTweak;
    // Without an info record the object gets a format word of 0, the same as digits() gives by
    // default.
    fpe->formatWord = info != nullptr ? static_cast<DigitsInfo *>(info)->formatWord : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// The recording coder list.

struct CoderLog {
    std::vector<Bytes> identifiers; // every identifier asked for, in order
    bool build = true;              // build FF1, else refuse with 550
    // The coder callback has no argument that carries a multiple-precision or library context, so
    // the Fixture leaves both here for recordingCoder to pick up.
    ZkMpIntCtx *mp = nullptr;
    ZkLibCtx *ctx = nullptr;
};

// A coder is a plain function pointer with no user data, so its log is reached through this
// global. The Fixture constructor sets it and the destructor clears it, which means that only one
// Fixture may be alive at a time.
CoderLog *gLog = nullptr;

// Stands in for a real decoder: it stores the identifier it is given, then builds the same
// AES-based FFX cipher whatever that identifier says. Tests on this list can therefore compare
// identifiers as bytes and ciphertexts against FF1 independently of each other.
int recordingCoder(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    if (selector != ZK_SEL_DER_DECODE || info->decode.kind != ZK_DER_DECODE_ALGORITHM_ID || gLog == nullptr)
        return ZK_ERROR_UNKNOWN_BER;
    const auto *ber = static_cast<const ZkBerInfo *>(info->decode.berInfo);
    // The bytes are copied into the log, so they outlive the call, and they are recorded before
    // the refusal below. Tests with build switched off still see what was asked for.
    gLog->identifiers.emplace_back(ber->ber, ber->ber + ber->berLen);
    if (!gLog->build)
        return ZK_ERROR_UNKNOWN_BER;
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    // No tweak is fixed at creation (null pointer, length 0). TweakIsHashedOnce fills the same two
    // places with a digest and 16 to get a cipher with a tweak of its own.
    ZkFFXInfo ffx{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, gLog->mp, gLog->mp, nullptr, 0, 0};
    ZkAlgorithmObject *fresh = nullptr;
    if (int status = ZkCreateAlgorithmObject(gLog->ctx, ZkAlgorithmImplFFX, &ffx, &fresh); status != 0)
        return status;
    // The old cipher goes only once the new one exists, so a failed creation leaves the slot as it
    // was.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh;
    return 0;
}

ZkDerCoder gRecordingList[] = {recordingCoder};

// ---------------------------------------------------------------------------
// A context with a multiple-precision context, AES keys and objects.

class Fixture {
public:
    // Prepares the multiple-precision context and publishes the log for recordingCoder. EXPECT is
    // used because the ASSERT macros return from the enclosing function and cannot be used in a
    // constructor.
    explicit Fixture(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        log_.mp = mp_;
        log_.ctx = tc_.ctx();
        gLog = &log_;
    }
    // Tears down in reverse order of use: FPE objects first, since the ciphers inside them were
    // built with mp_, then the keys, then mp_ itself. The library context goes last, because
    // members are destroyed after this body has run.
    ~Fixture() {
        gLog = nullptr;
        for (auto *object : objects_)
            ZkDestroyFPEObject(&object);
        for (auto *key : keys_)
            ZkDestroyKeyObject(&key);
        ZkDestroyMpIntCtx(&mp_);
    }
    // A copy would destroy the same handles twice, and gLog points into one particular instance,
    // so copying is ruled out.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    ZkLibCtx *ctx() const { return tc_.ctx(); }
    const TestContext &context() const { return tc_; }
    CoderLog &log() { return log_; }
    ZkMpIntCtx *mp() const { return mp_; }

    // Makes an AES key that the Fixture owns and destroys; callers must not destroy it. The bytes
    // are copied first because ZkItem needs a writable pointer and the argument is const.
    ZkKeyObject *key(const Bytes &bytes) {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        Bytes copy = bytes;
        ZkItem item{copy.data(), static_cast<ZkU32>(copy.size())};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
        keys_.push_back(key);
        return key;
    }

    // The info record can be a local because digitsFormat copies the word out of it and keeps no
    // pointer.
    ZkFPEObject *digits(std::uint32_t formatWord = 0) {
        DigitsInfo info{formatWord};
        return create(digitsFormat, &info);
    }

    // Objects made here are destroyed by the Fixture. A test that destroys its object itself, or
    // expects creation to fail, calls ZkCreateFPEObject directly instead.
    ZkFPEObject *create(ZkFPEImpl impl, void *info) {
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(ZkCreateFPEObject(ctx(), impl, info, &object), 0);
        objects_.push_back(object);
        return object;
    }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    CoderLog log_;
    std::vector<ZkKeyObject *> keys_;
    std::vector<ZkFPEObject *> objects_;
};

// Two different AES-128 keys. The known answer 2433477484 belongs to this first one; kKeyB serves
// as key 2, or as the key that a repeated init must replace.
const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKeyB = fromHex("000102030405060708090a0b0c0d0e0f");

// Encrypts with 16 bytes of room beyond the input length and cuts the result to the reported
// length. On failure *out keeps its old value. tweakPointer replaces only the pointer while the
// length still comes from tweak, so a test can pass a non-null pointer with length 0.
int encrypt(ZkFPEObject *object, const Bytes &tweak, const std::string &in, std::string *out,
            const unsigned char *tweakPointer = nullptr) {
    std::string buffer(in.size() + 16, '\0');
    ZkU32 length = 0;
    // An empty vector may return either null or non-null from data(), so the null is chosen
    // explicitly to make the empty case definite.
    const unsigned char *t = tweakPointer != nullptr ? tweakPointer : (tweak.empty() ? nullptr : tweak.data());
    int status = ZkFPEncrypt(object, nullptr, t, static_cast<ZkU32>(tweak.size()), bytesOf(in),
                             static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                             static_cast<ZkU32>(buffer.size()), &length);
    if (status == 0)
        *out = buffer.substr(0, length);
    return status;
}

// The counterpart of encrypt, with the same spare room and the same rule that *out is left alone
// on failure. The spare room matters when a variable-length value grows on decryption.
int decrypt(ZkFPEObject *object, const Bytes &tweak, const std::string &in, std::string *out) {
    std::string buffer(in.size() + 16, '\0');
    ZkU32 length = 0;
    int status = ZkFPDecrypt(object, nullptr, tweak.empty() ? nullptr : tweak.data(), static_cast<ZkU32>(tweak.size()),
                             bytesOf(in), static_cast<ZkU32>(in.size()), reinterpret_cast<unsigned char *>(&buffer[0]),
                             static_cast<ZkU32>(buffer.size()), &length);
    if (status == 0)
        *out = buffer.substr(0, length);
    return status;
}

std::string where(const DataLine &line) { return "line " + std::to_string(line.lineNumber); }

// ---------------------------------------------------------------------------
// Algorithm identifiers.

// Every algorithm id in both parameter variants, as the table of
// tests/data/fpe/fpe_algorithm_ids.txt gives them; each identifier also goes
// through `openssl asn1parse`, which must read the object identifier and
// the parameters the table names.
TEST(FpeAlgorithmIdentifiers, BytesPerIdAndVariant) {
    // Fields of a line: 0 the format word in hexadecimal, 1 the algorithm id in decimal, 2 the
    // object identifier as openssl prints it, 3 the kind of parameters, 4 the expected DER bytes
    // in hexadecimal.
    const auto lines = readDataFile("fpe/fpe_algorithm_ids.txt");
    // Pinning the count makes a missing or shortened data file fail here instead of letting the
    // loop pass over nothing.
    ASSERT_EQ(lines.size(), 35u);
    for (const auto &line : lines) {
        SCOPED_TRACE(where(line));
        Fixture f;
        // Only the identifier matters here, so the coder refuses after recording it. The refusal
        // must come back unchanged from the init and leave no cipher in the object.
        f.log().build = false;
        ZkFPEObject *object = f.digits(static_cast<std::uint32_t>(std::stoul(line.fields[0], nullptr, 16)));
        const auto id = static_cast<ZkU32>(std::stoul(line.fields[1]));
        EXPECT_EQ(ZkFPEncryptInitKey(object, id, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1),
                  ZK_ERROR_UNKNOWN_BER);
        ASSERT_EQ(f.log().identifiers.size(), 1u);
        const Bytes &der = f.log().identifiers[0];
        EXPECT_EQ(toHex(der), line.fields[4]);
        EXPECT_EQ(object->cipher1, nullptr);
    }
}

TEST(FpeAlgorithmIdentifiers, OpensslReadsOidAndParameters) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    for (const auto &line : readDataFile("fpe/fpe_algorithm_ids.txt")) {
        SCOPED_TRACE(where(line));
        qbr::test::TempFile file;
        // The DER bytes come from the same table column that BytesPerIdAndVariant compares with
        // the library's output, so the two tests together tie that output to openssl's reading of
        // it.
        ASSERT_TRUE(qbr::test::writeFile(file.path(), fromHex(line.fields[4])));
        const std::string text = qbr::test::runCommand("openssl asn1parse -inform DER -in " + file.path());
        // The colon before and the newline after make the match cover the whole printed
        // identifier; a longer one that merely starts with the expected text would not be
        // accepted.
        EXPECT_NE(text.find(":" + line.fields[2] + "\n"), std::string::npos) << text;
        // The table names two kinds of parameters: a line marked NULL must show a NULL, and any
        // other line must show a BIT STRING.
        if (line.fields[3] == "NULL") {
            EXPECT_NE(text.find("NULL"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("BIT STRING"), std::string::npos) << text;
        }
    }
}

TEST(FpeAlgorithmIdentifiers, UnknownIdsAreRefused) {
    // Besides zero and the largest value, these ids sit next to ones used elsewhere in this file:
    // 24 below 25, 28 above 27, 32 above 31, and 129 and 131 on either side of 130.
    for (ZkU32 id : {0u, 24u, 28u, 32u, 129u, 131u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        Fixture f;
        ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
        EXPECT_EQ(ZkFPEncryptInitKey(object, id, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1),
                  ZK_ERROR_INVALID_ALGORITHM);
        // An empty log shows that the id is refused before any coder is asked, so the error comes
        // from the init itself and not from decoding.
        EXPECT_TRUE(f.log().identifiers.empty());
        EXPECT_EQ(object->cipher1, nullptr);
        const auto statuses = f.context().lastStatuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.front(), ZK_ERROR_INVALID_ALGORITHM);
    }
}

// ---------------------------------------------------------------------------
// The init rules of the key path.

struct InitCase {
    const char *name;
    std::uint32_t formatWord;
    bool key1;
    bool key2;
    // 1 runs the encrypt init, any other value the decrypt init; the table uses 1 and 2.
    std::uint32_t direction;
    // Goes with key 1, except that 27 is passed with key 2 while key 1 gets 30.
    ZkU32 algorithmId;
    int status;
    std::uint32_t tail;  // when status is 0
    bool cipher1;        // when status is 0
    bool cipher2;
};

// The mode sits in the low bits beside this flag, so kSsn | 9 is a social-security format in mode
// 9.
constexpr std::uint32_t kSsn = qbr::fpe::kSocialSecurity;

// The rows fall into groups. Without a tail, key 1 alone is accepted. Mode 5 takes key 1 alone and
// sets a tail of 4. Mode 4 takes key 2 alone, for decryption only. Mode 9 takes key 1 alone with
// no tail, or both keys with a tail of 4. A missing key 1 on encryption gives ZK_ERROR_NULL_ARG,
// while other bad key combinations give ZK_ERROR_INVALID_INPUT.
const InitCase kInitCases[] = {
    {"one key encrypts", 0, true, false, 1, 30, 0, 0, true, false},
    {"one key decrypts", 0, true, false, 2, 30, 0, 0, true, false},
    {"no key 1 to encrypt", 0, false, true, 1, 30, ZK_ERROR_NULL_ARG, 0, false, false},
    {"no key at all", 0, false, false, 2, 30, ZK_ERROR_NULL_ARG, 0, false, false},
    {"two keys without a tail", 0, true, true, 1, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"key 2 alone without a tail", 0, false, true, 2, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"numbers with two keys", qbr::fpe::kNumbersFormat, true, true, 1, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"date with one key", qbr::fpe::kDateFormat, true, false, 1, 30, 0, 0, true, false},
    {"protection type is not the key path's", qbr::fpe::kQlwProtectionType, true, false, 1, 30, 0, 0, true, false},
    {"ssn 5 key 1", kSsn | 5, true, false, 1, 30, 0, 4, true, false},
    {"ssn 5 two keys", kSsn | 5, true, true, 1, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"ssn 5 key 2 decrypts", kSsn | 5, false, true, 2, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"ssn 4 key 2 decrypts", kSsn | 4, false, true, 2, 30, 0, 4, false, true},
    {"ssn 4 key 2 encrypts", kSsn | 4, false, true, 1, 30, ZK_ERROR_NULL_ARG, 0, false, false},
    {"ssn 4 key 1 decrypts", kSsn | 4, true, false, 2, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"ssn 4 two keys", kSsn | 4, true, true, 2, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"ssn 9 key 1", kSsn | 9, true, false, 1, 30, 0, 0, true, false},
    {"ssn 9 two keys", kSsn | 9, true, true, 1, 30, 0, 4, true, true},
    {"ssn 9 two keys decrypt", kSsn | 9, true, true, 2, 30, 0, 4, true, true},
    {"ssn 9 key 2 decrypts", kSsn | 9, false, true, 2, 30, ZK_ERROR_INVALID_INPUT, 0, false, false},
    {"ssn with FPE choose", kSsn | 9, true, false, 1, 31, 0, 0, true, false},
    {"ssn with LRFC", kSsn | 9, true, false, 1, 25, ZK_ERROR_INVALID_ALGORITHM, 0, false, false},
    {"ssn with BRCW as key 2", kSsn | 9, true, true, 1, 27, ZK_ERROR_INVALID_ALGORITHM, 0, false, false},
};

// Runs each row on a fresh Fixture, so the error record, the identifier log and the object hold
// nothing from an earlier row.
TEST(FpeInitKey, RuleTable) {
    for (const auto &c : kInitCases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ZkFPEObject *object = f.digits(c.formatWord);
        ZkKeyObject *key1 = c.key1 ? f.key(kKey128) : nullptr;
        ZkKeyObject *key2 = c.key2 ? f.key(kKeyB) : nullptr;
        // For the BRCW row, key 1 gets the acceptable id 30 and key 2 gets 27, so the refusal can
        // only be due to the second id. Other rows pass their own id with key 1 and 30 with key 2.
        const ZkU32 id2 = c.algorithmId == 27 ? 27 : 30;
        const ZkU32 id1 = c.algorithmId == 27 ? 30 : c.algorithmId;
        const int status = c.direction == 1
                               ? ZkFPEncryptInitKey(object, id1, key1, id2, key2, nullptr, gRecordingList, 1)
                               : ZkFPDecryptInitKey(object, id1, key1, id2, key2, nullptr, gRecordingList, 1);
        EXPECT_EQ(status, c.status);
        if (status != 0) {
            const auto statuses = f.context().lastStatuses();
            ASSERT_FALSE(statuses.empty());
            // The first entry is the innermost and the last is the public call. Both must carry
            // the returned status, so it may not be replaced by another one on the way out.
            EXPECT_EQ(statuses.front(), static_cast<ZkU32>(c.status));
            EXPECT_EQ(statuses.back(), static_cast<ZkU32>(c.status));
            // Neither cipher may remain after a refusal, even when the first key and id were
            // acceptable and only the second id was wrong.
            EXPECT_EQ(object->cipher1, nullptr);
            EXPECT_EQ(object->cipher2, nullptr);
            continue;
        }
        EXPECT_EQ(object->tailLength, c.tail);
        EXPECT_EQ(object->cipher1 != nullptr, c.cipher1);
        EXPECT_EQ(object->cipher2 != nullptr, c.cipher2);
        // The coder must be asked once per cipher built. One-key rows still pass id 30 for the
        // absent key 2, so this also shows that an id without its key asks for nothing.
        EXPECT_EQ(f.log().identifiers.size(),
                  static_cast<std::size_t>(c.cipher1) + static_cast<std::size_t>(c.cipher2));
    }
}

TEST(FpeInitKey, ArgumentsAndKinds) {
    Fixture f;
    ZkKeyObject *key = f.key(kKey128);
    EXPECT_EQ(ZkFPEncryptInitKey(nullptr, 30, key, 0, nullptr, nullptr, gRecordingList, 1), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkFPDecryptInitKey(nullptr, 30, key, 0, nullptr, nullptr, gRecordingList, 1), ZK_ERROR_NULL_ARG);
    // A key object is not an FPE object.
    EXPECT_EQ(ZkFPEncryptInitKey(reinterpret_cast<ZkFPEObject *>(key), 30, key, 0, nullptr, nullptr, gRecordingList, 1),
              ZK_ERROR_INVALID_FPE_OBJ);
    // A random object of another kind is refused by the support-object check.
    ZkFPEObject *object = f.digits();
    EXPECT_EQ(ZkFPEncryptInitKey(object, 30, key, 0, nullptr, reinterpret_cast<ZkRandomObject *>(key),
                                 gRecordingList, 1),
              ZK_ERROR_INVALID_RANDOM_OBJ);
    // A key the cipher refuses (a DES key for AES) leaves no cipher behind.
    ZkKeyObject *des = nullptr;
    // Made by hand because key() sets AES bytes only; for the same reason it is destroyed at the
    // end of this test and not by the Fixture.
    ASSERT_EQ(ZkCreateKeyObject(f.ctx(), ZkKeyImplDefault, nullptr, &des), 0);
    Bytes desBytes = fromHex("0123456789abcdef");
    ZkItem item{desBytes.data(), 8};
    ASSERT_EQ(ZkSetKeyParam(des, ZkKeyParamDES, &item), 0);
    // Only the failure is pinned here, not its status.
    EXPECT_NE(ZkFPEncryptInitKey(object, 30, des, 0, nullptr, nullptr, gRecordingList, 1), 0);
    EXPECT_EQ(object->cipher1, nullptr);
    ZkDestroyKeyObject(&des);
}

TEST(FpeInitKey, IdThirtyStaysFfxOnlyWithTheAlphabetBit) {
    // The two expected encodings differ in a single byte, 07 against 08, so a mix-up between FFX
    // and FFX over numbers shows up as that one byte.
    const Bytes ffx = fromHex("300e060a2b06010401983b0401070500");
    const Bytes ffxNumbers = fromHex("300e060a2b06010401983b0401080500");
    for (std::uint32_t word : {0u, qbr::fpe::kFfxOverAlphabet}) {
        Fixture f;
        // Mode 9 accepts two keys, so a single init yields two identifiers and the rule is checked
        // for both ciphers at once.
        ZkFPEObject *object = f.digits(word | kSsn | 9);
        ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 30, f.key(kKeyB), nullptr, gRecordingList, 1), 0);
        ASSERT_EQ(f.log().identifiers.size(), 2u);
        const Bytes &expected = word != 0 ? ffx : ffxNumbers;
        EXPECT_EQ(f.log().identifiers[0], expected);
        EXPECT_EQ(f.log().identifiers[1], expected);
    }
}

// A repeated init replaces the cipher: the object then runs the new key.
TEST(FpeInitKey, ReinitReplacesTheCipher) {
    Fixture f;
    ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKeyB), 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string first;
    ASSERT_EQ(encrypt(object, {}, "0123456789", &first), 0);
    // The init is repeated without destroying or resetting the object, so the cipher of the first
    // key is still in place when this call starts.
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string second;
    ASSERT_EQ(encrypt(object, {}, "0123456789", &second), 0);
    // This is the FF1 sample answer of NIST SP 800-38G for this key, radix 10, the digits
    // 0123456789 and an empty tweak. A leftover of the first key would give another value.
    EXPECT_EQ(second, "2433477484");
    EXPECT_NE(first, second);
    // Switch direction on the same object.
    ASSERT_EQ(ZkFPDecryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string back;
    ASSERT_EQ(decrypt(object, {}, second, &back), 0);
    EXPECT_EQ(back, "0123456789");
}

// ---------------------------------------------------------------------------
// Known answers against the model (tests/tools/fpe_pipeline_model.py).

TEST(FpePipeline, ModelVectors) {
    const auto lines = readDataFile("fpe/fpe_pipeline_vectors.txt");
    // A lower bound is enough to catch an empty or cut-off file while still letting vectors be
    // added.
    ASSERT_GT(lines.size(), 20u);
    for (const auto &line : lines) {
        SCOPED_TRACE(where(line));
        Fixture f;
        const bool two = line.fields[0] == "two";
        // Index of the tweak field. A line starting with "two" has a second key in field 2, which
        // shifts the tweak to 3, the clear text to 4 and the protected text to 5; otherwise they
        // are fields 2, 3 and 4.
        const std::size_t t = two ? 3 : 2;
        // A dash stands for no tweak, which the helpers then pass as a null pointer with length 0.
        const Bytes tweak = line.fields[t] == "-" ? Bytes{} : fromHex(line.fields[t]);
        const std::string &clear = line.fields[t + 1];
        const std::string &protectedText = line.fields[t + 2];
        // Two keys need a format with a tail, so those lines run as social-security mode 9.
        // One-key lines have no such flag, and the cipher covers all the digits.
        const std::uint32_t word = qbr::fpe::kFfxOverAlphabet | (two ? kSsn | 9 : 0);
        ZkKeyObject *key1 = f.key(fromHex(line.fields[1]));
        ZkKeyObject *key2 = two ? f.key(fromHex(line.fields[2])) : nullptr;

        ZkFPEObject *enc = f.digits(word);
        ASSERT_EQ(ZkFPEncryptInitKey(enc, 30, key1, 30, key2, nullptr, gRecordingList, 1), 0);
        std::string out;
        ASSERT_EQ(encrypt(enc, tweak, clear, &out), 0);
        EXPECT_EQ(out, protectedText);
        // The object is ready for the next value: the same value again.
        ASSERT_EQ(encrypt(enc, tweak, clear, &out), 0);
        EXPECT_EQ(out, protectedText);

        // Decryption runs on its own object and starts from the protected text in the file, so it
        // is checked against the model and not against this test's own encryption.
        ZkFPEObject *dec = f.digits(word);
        ASSERT_EQ(ZkFPDecryptInitKey(dec, 30, key1, 30, key2, nullptr, gRecordingList, 1), 0);
        std::string back;
        ASSERT_EQ(decrypt(dec, tweak, protectedText, &back), 0);
        EXPECT_EQ(back, clear);
    }
}

// Social-security mode 4: a holder of key 2 alone undoes the outer layer
// of a mode-9 value; what is left is cipher 1's layer over all but the last
// four digits, which a bare FF1 cipher under key 1 confirms.
TEST(FpePipeline, OuterLayerAlone) {
    Fixture f;
    const std::uint32_t ffx = qbr::fpe::kFfxOverAlphabet;
    ZkKeyObject *key1 = f.key(kKey128);
    ZkKeyObject *key2 = f.key(kKeyB);
    ZkFPEObject *both = f.digits(ffx | kSsn | 9);
    ASSERT_EQ(ZkFPEncryptInitKey(both, 30, key1, 30, key2, nullptr, gRecordingList, 1), 0);
    std::string twice;
    // With both keys the tail is 4: cipher 1 works on 12345 and leaves 6789 alone, then cipher 2
    // adds the outer layer.
    ASSERT_EQ(encrypt(both, {}, "123-45-6789", &twice), 0);

    ZkFPEObject *outer = f.digits(ffx | kSsn | 4);
    // Mode 4 with a null key 1 builds cipher 2 only, so decrypting takes off the outer layer and
    // cannot go further.
    ASSERT_EQ(ZkFPDecryptInitKey(outer, 30, nullptr, 30, key2, nullptr, gRecordingList, 1), 0);
    std::string inner;
    ASSERT_EQ(decrypt(outer, {}, twice, &inner), 0);
    // Offset 7 skips "123-45-". The last four digits are clear again, because cipher 1 never
    // covered them.
    EXPECT_EQ(inner.substr(7), "6789");

    ZkFPEObject *single = f.digits(ffx | kSsn | 9);
    // With key 1 alone, mode 9 has no tail, so cipher 1 runs over the whole of its input. Feeding
    // it just 12345 repeats exactly what it was given inside the two-key object.
    ASSERT_EQ(ZkFPEncryptInitKey(single, 30, key1, 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string firstLayer;
    ASSERT_EQ(encrypt(single, {}, "12345", &firstLayer), 0);
    // The hyphen stands at offset 3, so the five digits are taken from offsets 0 to 2 and 4 to 5
    // before comparing.
    EXPECT_EQ(inner.substr(0, 3) + inner.substr(4, 2), firstLayer);
}

// The caller's tweak reaches the cipher as SHA-256(tweak)[0..16): a bare
// FF1 object given that tweak at creation agrees with the pipeline.
TEST(FpePipeline, TweakIsHashedOnce) {
    Fixture f;
    const std::string tweakText = "accounts.card_number";
    Bytes tweak(tweakText.begin(), tweakText.end());
    unsigned char digest[32];
    unsigned int digestLength = 0;
    ASSERT_EQ(EVP_Digest(tweak.data(), tweak.size(), digest, &digestLength, EVP_sha256(), nullptr), 1);

    // The first 16 of the 32 digest bytes are fixed as the cipher's tweak, matching the 16 bytes
    // that digitsTweak takes from the digest the pipeline gives it.
    ZkFFXInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingASCII, f.mp(), f.mp(), digest, 16, 0};
    ZkAlgorithmObject *bare = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(f.ctx(), ZkAlgorithmImplFFX, &info, &bare), 0);
    // The same range that digitsFormat installs. The bare cipher has no format to take it from, so
    // it is set by hand before the init.
    ZkFPERange digits{48, 57, 0, 9, 48, 48, 10};
    ZkFPERangeList list{1, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, &digits};
    ASSERT_EQ(ZkSetAlgorithmParam(bare, ZkAlgorithmParamFPERangeList, &list), 0);
    ASSERT_EQ(ZkEncryptInit(bare, f.key(kKey128)), 0);
    unsigned char expected[16];
    ZkU32 written = 0;
    // The bare cipher gets the sixteen digits without separators, which is what digitsDistill
    // extracts from 4111-1111-1111-1111.
    ASSERT_EQ(ZkEncryptFinal(bare, nullptr, bytesOf("4111111111111111"), 16, expected, 16, &written), 0);
    ZkDestroyAlgorithmObject(&bare);

    ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string out;
    ASSERT_EQ(encrypt(object, tweak, "4111-1111-1111-1111", &out), 0);
    std::string digitsOnly;
    // The pipeline puts the hyphens back, so they are dropped again before the comparison with the
    // bare cipher's output.
    for (char c : out)
        if (c != '-')
            digitsOnly += c;
    EXPECT_EQ(digitsOnly, std::string(reinterpret_cast<char *>(expected), 16));
}

TEST(FpePipeline, NullTweakEqualsEmptyTweak) {
    Fixture f;
    ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    std::string withNull;
    std::string withEmpty;
    std::string withTweak;
    const unsigned char someBytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(encrypt(object, {}, "0123456789", &withNull), 0);
    ASSERT_EQ(encrypt(object, {}, "0123456789", &withEmpty, someBytes), 0); // pointer given, length 0
    // A real tweak must change the result. Without this check the two equalities would also hold
    // if the tweak were ignored altogether.
    ASSERT_EQ(encrypt(object, Bytes(someBytes, someBytes + 4), "0123456789", &withTweak), 0);
    EXPECT_EQ(withNull, "2433477484");
    EXPECT_EQ(withEmpty, withNull);
    EXPECT_NE(withTweak, withNull);
}

// ---------------------------------------------------------------------------
// The output-size protocol and the failure paths.

TEST(FpePipeline, BufferTooSmallWritesNothing) {
    Fixture f;
    ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    const std::string in = "012-345-6789";
    const auto n = static_cast<ZkU32>(in.size());
    ZkU32 length = 0;
    // The output is null although the stated size is 100. This must count as too little room and
    // still report the needed 12 bytes.
    EXPECT_EQ(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf(in), n, nullptr, 100, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, n);
    // Filling the buffer with a character that cannot occur in the result makes any write by the
    // refused call visible.
    std::string buffer(n, '#');
    // Reset so that the second refused call has to store the length itself and cannot pass on the
    // value left by the first.
    length = 0;
    EXPECT_EQ(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf(in), n,
                          reinterpret_cast<unsigned char *>(&buffer[0]), n - 1, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, n);
    EXPECT_EQ(buffer, std::string(n, '#'));
    // The refused calls consumed nothing: the same call with room succeeds.
    ASSERT_EQ(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf(in), n, reinterpret_cast<unsigned char *>(&buffer[0]),
                          n, &length),
              0);
    // The digits 2433477484 go back to offsets 0 to 2, 4 to 6 and 8 to 11, around the two hyphens
    // of the input.
    EXPECT_EQ(buffer, "243-347-7484");
}

TEST(FpePipeline, RefusedInputs) {
    Fixture f;
    ZkFPEObject *object = f.digits(qbr::fpe::kFfxOverAlphabet);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    unsigned char out[32];
    ZkU32 length = 0;
    const unsigned char *in = bytesOf("12345");
    // Every row changes a single argument of an otherwise acceptable call, so the expected status
    // can be traced to that argument.
    struct Case {
        const char *name;
        ZkFPEObject *object;
        const unsigned char *input;
        ZkU32 inputLength;
        ZkU32 *outputLength;
        int status;
    } cases[] = {
        {"empty input", object, in, 0, &length, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
        {"NULL input", object, nullptr, 5, &length, ZK_ERROR_NULL_ARG},
        {"NULL output length", object, in, 5, nullptr, ZK_ERROR_NULL_ARG},
        {"NULL object", nullptr, in, 5, &length, ZK_ERROR_NULL_ARG},
        {"length beyond INT_MAX", object, in, 0x80000000u, &length, ZK_ERROR_INVALID_INPUT_LENGTH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The length 0x80000000 is 2147483648, one more than INT_MAX. It must be refused on its
        // value alone, before any text is read.
        const int status = ZkFPEncrypt(c.object, nullptr, nullptr, 0, c.input, c.inputLength, out, sizeof out,
                                       c.outputLength);
        EXPECT_EQ(status, c.status);
    }
    // A key object is not an FPE object.
    ZkKeyObject *key = f.key(kKey128);
    EXPECT_EQ(ZkFPEncrypt(reinterpret_cast<ZkFPEObject *>(key), nullptr, nullptr, 0, in, 5, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
    // After every refusal the object still serves.
    std::string value;
    ASSERT_EQ(encrypt(object, {}, "0123456789", &value), 0);
    EXPECT_EQ(value, "2433477484");
}

TEST(FpePipeline, ObjectsThatCannotProcess) {
    Fixture f;
    unsigned char out[32];
    ZkU32 length = 0;
    // No format at all.
    ZkFPEObject *bare = nullptr;
    // Creating an object without a format function succeeds; it is the processing call that
    // refuses it. The object is not registered with the Fixture, hence the explicit destroy below.
    ASSERT_EQ(ZkCreateFPEObject(f.ctx(), nullptr, nullptr, &bare), 0);
    EXPECT_EQ(ZkFPEncrypt(bare, nullptr, nullptr, 0, bytesOf("12345"), 5, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
    ZkDestroyFPEObject(&bare);
    // A format but no init yet.
    ZkFPEObject *object = f.digits();
    EXPECT_EQ(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf("12345"), 5, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPDecrypt(object, nullptr, nullptr, 0, bytesOf("12345"), 5, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
    // Initialised for decryption, asked to encrypt: the drivers refuse.
    ASSERT_EQ(ZkFPDecryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, gRecordingList, 1), 0);
    // The object holds a cipher, but one set up for the other direction. The check asks only for a
    // failure and does not fix the status.
    EXPECT_NE(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf("12345"), 5, out, sizeof out, &length), 0);
}

TEST(FpePipeline, DateCallsNeedADateObject) {
    Fixture f;
    ZkFPEObject *numbers = f.digits(qbr::fpe::kNumbersFormat);
    // 29 February 2024 is a real leap day, so the refusals below are due to the object or to a
    // null argument and not to the date.
    ZkFPEDateRecord in{2024, 2, 29, -1, -1, -1, -1, -1, -1};
    ZkFPEDateRecord out{};
    EXPECT_EQ(ZkFPEncryptDate(numbers, nullptr, nullptr, 0, &in, &out), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPDecryptDate(numbers, nullptr, nullptr, 0, &in, &out), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPEncryptDate(nullptr, nullptr, nullptr, 0, &in, &out), ZK_ERROR_NULL_ARG);
    // This object is also of the wrong kind, yet the null output is what gets reported: arguments
    // are checked before the kind of object.
    EXPECT_EQ(ZkFPEncryptDate(numbers, nullptr, nullptr, 0, &in, nullptr), ZK_ERROR_NULL_ARG);
    // A date object without an init: no cipher 1.
    ZkFPEObject *date = f.digits(qbr::fpe::kDateFormat);
    EXPECT_EQ(ZkFPEncryptDate(date, nullptr, nullptr, 0, &in, &out), ZK_ERROR_INVALID_FPE_OBJ);
    // The date object has no cipher either, so this fixes the same order: a null input record is
    // reported ahead of the missing init.
    EXPECT_EQ(ZkFPEncryptDate(date, nullptr, nullptr, 0, nullptr, &out), ZK_ERROR_NULL_ARG);
}

// The error record of a refused value: innermost first, the public call
// last, every entry of this library's FPE object source.
TEST(FpePipeline, FailuresAreRecordedInnermostFirst) {
    Fixture f;
    ZkFPEObject *object = f.digits();
    unsigned char out[8];
    ZkU32 length = 0;
    // The object has a format but no init, which makes the inner processing function fail and the
    // public call pass the status on.
    ASSERT_EQ(ZkFPEncrypt(object, nullptr, nullptr, 0, bytesOf("12345"), 5, out, sizeof out, &length),
              ZK_ERROR_INVALID_FPE_OBJ);
    const auto entries = f.context().lastEntries();
    // At least two entries are needed for the first and the last to be different records.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_STREQ(entries.front().functionName, "CorxFPProcess");
    EXPECT_STREQ(entries.back().functionName, "ZkFPEncrypt");
    for (const auto &entry : entries)
        EXPECT_STREQ(entry.sourceFile, "qbr-core/ibe/api/fpeobj");
}

// ---------------------------------------------------------------------------
// Allocation failures.

// Every allocation of create, init, encrypt, decrypt is failed in turn: each
// failure is reported and tearing down what exists leaves no block behind.
TEST(FpePipeline, AllocationFailuresLeakNothing) {
    // The counters are shared by the whole process, so they are reset before each round and once
    // more at the end of the test.
    auto &memory = qbr::test::countingMemory();
    int failures = 0;
    bool exhausted = false;
    // Round n fails the nth allocation after setup, and the loop ends once a run completes without
    // reaching its failing allocation. The limit of 600 only stops a run that would never get
    // there.
    for (long failAt = 1; failAt < 600 && !exhausted; ++failAt) {
        memory.reset();
        // status and calls are declared outside the inner scope because they are still needed
        // after the Fixture has been destroyed.
        int status = 0;
        long calls = 0;
        {
            Fixture f(qbr::test::countingMemoryImpl);
            ZkKeyObject *key = f.key(kKey128);
            // Taken after the context and key exist, so that only allocations of the calls under
            // test are failed. The counter runs on from setup, hence base + failAt.
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            ZkFPEObject *object = nullptr;
            DigitsInfo info{qbr::fpe::kFfxOverAlphabet};
            // Called directly, not through the Fixture, because creation is expected to fail in
            // the early rounds. A failed creation must leave the caller's pointer null.
            status = ZkCreateFPEObject(f.ctx(), digitsFormat, &info, &object);
            if (status != 0) {
                EXPECT_EQ(object, nullptr);
            }
            if (status == 0)
                status = ZkFPEncryptInitKey(object, 30, key, 0, nullptr, nullptr, gRecordingList, 1);
            std::string out;
            if (status == 0)
                status = encrypt(object, fromHex("0102"), "012-345-6789", &out);
            if (status == 0)
                status = ZkFPDecryptInitKey(object, 30, key, 0, nullptr, nullptr, gRecordingList, 1);
            std::string back;
            if (status == 0)
                status = decrypt(object, fromHex("0102"), out, &back);
            if (status == 0) {
                EXPECT_EQ(back, "012-345-6789");
            }
            // Failure injection is switched off before the teardown, and the count is taken before
            // anything else can allocate.
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                ++failures;
                // The injected failure must surface as a memory error, not be turned into some
                // other status on the way out.
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
            }
            ZkDestroyFPEObject(&object);
        }
        // Checked once the Fixture is gone, so the library context, the key and the object must
        // all have given back their blocks.
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        // If a complete run makes 40 allocations, round 41 succeeds with calls at 40, which is
        // below failAt, and the loop stops. A success with the failing allocation reached does not
        // end it.
        exhausted = status == 0 && calls < failAt;
    }
    EXPECT_TRUE(exhausted);
    // Guards against an empty pass: a run in which hardly any allocation was failed would prove
    // nothing about the cleanup.
    EXPECT_GT(failures, 5);
    memory.reset();
}

// ---------------------------------------------------------------------------
// The library's letters-and-numbers format through the default coder list.

struct RealCase {
    const char *name;
    ZkU32 algorithmId;
    // Chooses a 24-byte triple-DES key in place of the AES key; the BRCW case uses it.
    bool tripleDes;
    std::string value;
};

// Letters and numbers through each cipher of the default coder list: the
// value keeps its layout, changes, and comes back under the same tweak;
// another tweak gives another value.
TEST(FpeLettersNumbers, RoundTripsThroughEachCipher) {
    // The letters and digits are what counts for the length: the three "FPE choose" cases have 4,
    // 12 and 70 of them, so that one id is tried on a short, a middle and a long value.
    const RealCase cases[] = {
        {"FFX (over numbers)", ZK_FPE_ALG_FFX, false, "4111-1111-1111-1111"},
        {"FFX over numbers named", ZK_FPE_ALG_FFX_NUMBERS, false, "AB12-cd34 EF56"},
        {"LRFC", ZK_FPE_ALG_LRFC, false, "AbC123-XyZ789"},
        {"BRCW", ZK_FPE_ALG_BRCW, true, "AbC123-XyZ789"},
        {"prefix", ZK_FPE_ALG_PREFIX, false, "A1-b2"},
        {"FPE long", ZK_FPE_ALG_FPE_LONG, false, std::string(30, '7') + "/" + std::string(40, 'q') + "-ZZ"},
        {"FPE choose, short", ZK_FPE_ALG_FPE_CHOOSE, false, "A1-b2"},
        {"FPE choose, middle", ZK_FPE_ALG_FPE_CHOOSE, false, "AbC123-XyZ789"},
        {"FPE choose, long", ZK_FPE_ALG_FPE_CHOOSE, false, std::string(30, '7') + "/" + std::string(40, 'q')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // There is no CoderLog here to hand over the multiple-precision context, so it is set on
        // the library context instead.
        ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
        ZkKeyObject *key = nullptr;
        if (c.tripleDes) {
            // Made outside the Fixture, since key() sets AES bytes only. This allows the key to be
            // destroyed right after the inits, before any value is processed.
            ASSERT_EQ(ZkCreateKeyObject(f.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
            Bytes bytes = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
            ZkItem item{bytes.data(), 24};
            ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamTripleDES, &item), 0);
        } else {
            key = f.key(kKey128);
        }
        ZkFPEObject *enc = f.create(ZkFPEImplLettersNumbers, nullptr);
        ZkFPEObject *dec = f.create(ZkFPEImplLettersNumbers, nullptr);
        // A null coder list with count 0 selects the library's default list.
        ASSERT_EQ(ZkFPEncryptInitKey(enc, c.algorithmId, key, 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(dec, c.algorithmId, key, 0, nullptr, nullptr, nullptr, 0), 0);
        if (c.tripleDes)
            ZkDestroyKeyObject(&key); // the object keeps no key object
        const Bytes tweak = fromHex("7477656b");
        std::string out;
        ASSERT_EQ(encrypt(enc, tweak, c.value, &out), 0);
        // The checker returns an empty string when the output keeps the format of the value, and
        // otherwise a message that the failed comparison prints.
        EXPECT_EQ(qbr::test::checkFpeFormat(qbr::test::FpeFormatDesc::lettersNumbers(), c.value, out), "");
        EXPECT_NE(out, c.value);
        std::string back;
        ASSERT_EQ(decrypt(dec, tweak, out, &back), 0);
        EXPECT_EQ(back, c.value);
        std::string other;
        // This tweak differs from the first in its last byte only, 6c against 6b, and that must be
        // enough to change the output.
        ASSERT_EQ(encrypt(enc, fromHex("7477656c"), c.value, &other), 0);
        EXPECT_NE(other, out);
        std::string untweaked;
        // The same objects go on to a value without a tweak, so nothing of the earlier tweaks may
        // linger in them.
        ASSERT_EQ(encrypt(enc, {}, c.value, &untweaked), 0);
        ASSERT_EQ(decrypt(dec, {}, untweaked, &back), 0);
        EXPECT_EQ(back, c.value);
    }
}

// Id 30 on letters and numbers builds FFX over numbers: the same value as
// id 130.
TEST(FpeLettersNumbers, FfxIsFfxOverNumbers) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    ZkFPEObject *thirty = f.create(ZkFPEImplLettersNumbers, nullptr);
    ZkFPEObject *numbers = f.create(ZkFPEImplLettersNumbers, nullptr);
    // Both objects get the same key bytes and no tweak, so the algorithm id is the only thing that
    // sets them apart.
    ASSERT_EQ(ZkFPEncryptInitKey(thirty, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(numbers, 130, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    std::string a;
    std::string b;
    ASSERT_EQ(encrypt(thirty, {}, "123456789012", &a), 0);
    ASSERT_EQ(encrypt(numbers, {}, "123456789012", &b), 0);
    EXPECT_EQ(a, b);
}

// Lengths above 65535 bytes are refused, never wrapped.
TEST(FpeLettersNumbers, LongTextsAreRefused) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    ZkFPEObject *object = f.create(ZkFPEImplLettersNumbers, nullptr);
    ASSERT_EQ(ZkFPEncryptInitKey(object, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    // 65536 bytes: 16 digits then separators, so the digit count is small.
    std::string text = "1234567890123456" + std::string(65536 - 16, '-');
    std::string out;
    const int status = encrypt(object, {}, text, &out);
    // Either of two statuses is accepted, so the test fixes the limit but not which check reports
    // it.
    EXPECT_TRUE(status == ZK_ERROR_INVALID_INPUT || status == ZK_ERROR_INVALID_INPUT_LENGTH) << status;
    // 65535 bytes are taken.
    text.resize(65535);
    ASSERT_EQ(encrypt(object, {}, text, &out), 0);
    EXPECT_EQ(qbr::test::checkFpeFormat(qbr::test::FpeFormatDesc::lettersNumbers(), text, out), "");
}

// ---------------------------------------------------------------------------
// The variable-length path: the whole text is one value of a length range,
// run through the format's inner numbers object.

TEST(FpeVariableLength, RoundTripAndSizes) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    // Values of 2 to 12 letters from a to z. The length itself is part of what gets encrypted, so
    // the output may be longer or shorter than the input.
    ZkFPESpecifiedCharactersInfo info{"a-z", nullptr, ZK_FPE_SPEC_VARIABLE_LENGTH, 2, 12, f.mp()};
    ZkFPEObject *enc = f.create(ZkFPEImplSpecifiedCharacters, &info);
    ZkFPEObject *dec = f.create(ZkFPEImplSpecifiedCharacters, &info);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(enc->formatWord & qbr::fpe::kVariableLength, 0u);
    ASSERT_EQ(ZkFPEncryptInitKey(enc, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ZkFPDecryptInitKey(dec, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    // The inits ran on the inner objects.
    const auto *alphabetCtx = static_cast<const CorxFPESpecASCIICtx *>(enc->formatCtx);
    // The outer object keeps no cipher of its own. The init passes through to the inner object,
    // and that is where a cipher must be found.
    EXPECT_EQ(enc->cipher1, nullptr);
    EXPECT_NE(alphabetCtx->inner->cipher1, nullptr);

    // The lengths 2, 5, 12 and 8 include both ends of the allowed range.
    for (const std::string value : {"ab", "hello", "zzzzzzzzzzzz", "quiblumo"}) {
        SCOPED_TRACE(value);
        // A first call without a buffer asks for the size, since the output length cannot be told
        // from the input length. It must fall within 2 to 12.
        ZkU32 needed = 0;
        ASSERT_EQ(ZkFPEncrypt(enc, nullptr, nullptr, 0, bytesOf(value), static_cast<ZkU32>(value.size()), nullptr, 0,
                              &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        ASSERT_GE(needed, 2u);
        ASSERT_LE(needed, 12u);
        std::string out(needed, '\0');
        ZkU32 length = 0;
        ASSERT_EQ(ZkFPEncrypt(enc, nullptr, nullptr, 0, bytesOf(value), static_cast<ZkU32>(value.size()),
                              reinterpret_cast<unsigned char *>(&out[0]), needed, &length),
                  0);
        // The second call repeats the same value under the same empty tweak, so it must arrive at
        // the length the first one announced.
        EXPECT_EQ(length, needed);
        for (char c : out)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << out;
        std::string back;
        // The helper allows 16 bytes more than its input. Even a 2-letter ciphertext leaves room
        // for 18, above the maximum of 12.
        ASSERT_EQ(decrypt(dec, {}, out, &back), 0);
        EXPECT_EQ(back, value);
    }
    // A character outside the alphabet, a length outside the range.
    std::string out;
    EXPECT_NE(encrypt(enc, {}, "abc1", &out), 0);
    // One letter is below the minimum of 2, and the line above uses a digit outside a to z.
    EXPECT_NE(encrypt(enc, {}, "a", &out), 0);
}

// ---------------------------------------------------------------------------
// Separate objects run in parallel (one object per thread, one context).

TEST(FpeThreads, SeparateObjectsInParallel) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    constexpr int kThreads = 4;
    ZkKeyObject *key = f.key(kKey128);
    // Objects are created and initialised on the main thread, because the Fixture's lists have no
    // lock. The threads later only encrypt and decrypt.
    std::vector<ZkFPEObject *> enc(kThreads);
    std::vector<ZkFPEObject *> dec(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        enc[t] = f.create(ZkFPEImplLettersNumbers, nullptr);
        dec[t] = f.create(ZkFPEImplLettersNumbers, nullptr);
        ASSERT_EQ(ZkFPEncryptInitKey(enc[t], 30, key, 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(dec[t], 30, key, 0, nullptr, nullptr, nullptr, 0), 0);
    }
    // The answers of one thread alone, then the same work on all threads.
    auto work = [&](int t, std::vector<std::string> *out) {
        for (int i = 0; i < 40; ++i) {
            // The number runs from 1000 to 1276 (39 * 7 + 3 on top of 1000), so it always has four
            // digits, and no two pairs of i and t give the same one.
            const std::string value = "4111-" + std::to_string(1000 + i * 7 + t) + "-AbCd";
            std::string protectedValue;
            std::string back;
            if (encrypt(enc[t], {}, value, &protectedValue) != 0 || decrypt(dec[t], {}, protectedValue, &back) != 0 ||
                back != value) {
                out->push_back("failed: " + value);
                continue;
            }
            out->push_back(protectedValue);
        }
    };
    // The single-threaded answers come first and serve as the reference. The same objects then run
    // again, which also shows that they carry nothing over between values.
    std::vector<std::vector<std::string>> alone(kThreads);
    for (int t = 0; t < kThreads; ++t)
        work(t, &alone[t]);
    // Sized up front, so the pointers to its elements handed to the threads stay valid while they
    // run.
    std::vector<std::vector<std::string>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t, &together[t]);
    // Every thread must be joined before the results are read, and before the objects they use are
    // torn down.
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

// The numbers format through FFX (variant-1 identifiers): a decimal number
// stays a number of the range written in the same style, and comes back.
TEST(FpeNumbers, RoundTrip) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    // Counted in hundredths, this range runs from -999,999,999 to 999,999,999, which is
    // 1,999,999,999 values.
    ZkFPENumbersInfo info{"-9,999,999.99", "9,999,999.99", f.mp()};
    ZkFPEObject *enc = f.create(ZkFPEImplNumbers, &info);
    ZkFPEObject *dec = f.create(ZkFPEImplNumbers, &info);
    ASSERT_NE(enc->formatWord & qbr::fpe::kNumbersFormat, 0u);
    ASSERT_EQ(ZkFPEncryptInitKey(enc, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ZkFPDecryptInitKey(dec, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    const auto format = qbr::test::FpeFormatDesc::numbers("-9,999,999.99", "9,999,999.99");
    // The list has both ends of the range, both signs, and numbers with and without thousands
    // separators, so that the written style is tried along with the value.
    for (const std::string value :
         {"-9,999,999.99", "9,999,999.99", "1,234.56", "-1,234,567.89", "-5,000,000.00", "-999,999.99", "12.30"}) {
        SCOPED_TRACE(value);
        std::string out;
        ASSERT_EQ(encrypt(enc, fromHex("01"), value, &out), 0);
        // The checker is given the same bounds as the format, so an output outside the range or in
        // another style yields a message instead of an empty string.
        EXPECT_EQ(qbr::test::checkFpeFormat(format, value, out), "") << out;
        std::string back;
        ASSERT_EQ(decrypt(dec, fromHex("01"), out, &back), 0);
        EXPECT_EQ(back, value);
    }
}

// A mask format is applied to decrypted text only: the same record on the
// encrypting object changes nothing, on the decrypting one it masks the
// middle of the value.
TEST(FpeMaskInPipeline, DecryptionOnly) {
    Fixture f;
    ASSERT_EQ(ZkSetLibCtxParam(f.ctx(), ZkLibCtxParamMpCtx, f.mp()), 0);
    // The object without a mask supplies the reference ciphertext that the masked encrypting
    // object must match.
    ZkFPEObject *plain = f.create(ZkFPEImplLettersNumbers, nullptr);
    ZkFPEObject *enc = f.create(ZkFPEImplLettersNumbers, nullptr);
    ZkFPEObject *dec = f.create(ZkFPEImplLettersNumbers, nullptr);
    // Zero-initialised so that the members not set below have a definite value.
    ZkFPEMaskFormat mask{};
    mask.maskCharacter = '*';
    mask.kind = ZK_FPE_MASK_EDGES;
    mask.u.edges.leading = 4;
    mask.u.edges.trailing = 4;
    ASSERT_EQ(ZkSetFPEParam(enc, ZkFPEParamMaskFormat, &mask), 0);
    ASSERT_EQ(ZkSetFPEParam(dec, ZkFPEParamMaskFormat, &mask), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(plain, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ZkFPEncryptInitKey(enc, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    ASSERT_EQ(ZkFPDecryptInitKey(dec, 30, f.key(kKey128), 0, nullptr, nullptr, nullptr, 0), 0);
    const std::string value = "4111-1111-2222-3456";
    std::string expected;
    std::string out;
    ASSERT_EQ(encrypt(plain, {}, value, &expected), 0);
    ASSERT_EQ(encrypt(enc, {}, value, &out), 0);
    // Equal output shows that the mask had no effect on encryption. It also means that out is an
    // ordinary ciphertext for the decryption below.
    EXPECT_EQ(out, expected);
    std::string masked;
    ASSERT_EQ(decrypt(dec, {}, out, &masked), 0);
    // The first four digits, 4111, and the last four, 3456, stay readable. The eight between them
    // become asterisks, and the hyphens are kept.
    EXPECT_EQ(masked, "4111-****-****-3456");
}

}  // namespace
