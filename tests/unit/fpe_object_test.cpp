// fpe_object_test.cpp - the FPE object as a caller sees it: creation and
// destruction, the parameter interface and the parameter functions (masks
// aside), through the exported calls only: the statuses they return and
// record, and what the object then protects and gives back.
//
// The objects are made with the library's own formats (letters and numbers,
// social-security numbers, card numbers with and without settings).  Two
// cases need what no exported format makes yet, a key-number table name and
// a format that leaves its range block unbuilt; a stand-in format of this
// file provides those, and only those.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qbr-core/ibe/api/fpeobj.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_fpe.h"
#include "support/counting_memory.h"
#include "support/test_context.h"

namespace fpe_object_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::TestContext;

const unsigned char kAesKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

bool allDigits(const std::string &text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool hasLetter(const std::string &text) {
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return true;
    return false;
}

// The formats of these tests, each a ZkFPEImpl and its info.
struct Format {
    const char *name;
    ZkFPEImpl impl;
    void *info;
};

ZkFPESocialSecurityNumbersInfo gSsnInfo{ZK_FPE_SSN_MODE_ALL};
ZkFPESocialSecurityNumbersInfo gSsnLettersInfo{ZK_FPE_SSN_MODE_ALL | ZK_FPE_SSN_LETTER_OUTPUT};
ZkFPECreditCardsInfo gCardInfo{6, 4, ZK_FPE_CC_LUHN_KEEP};
ZkFPECreditCardsInfo gCardNoCheckInfo{6, 4, ZK_FPE_CC_NO_CHECK_DIGIT};
ZkFPECreditCardsInfo gCardLettersInfo{6, 4, ZK_FPE_CC_NO_CHECK_DIGIT | ZK_FPE_CC_LETTER_OUTPUT};
ZkFPECreditCardsSimpleInfo gSimpleCardInfo{6, ZK_FPE_CC_LUHN_KEEP};
ZkFPENumbersInfo gNumbersInfo{"-1,000,000.00", "5.00", nullptr}; // mpCtx: the test's

const Format kLetters{"letters and numbers", ZkFPEImplLettersNumbers, nullptr};
const Format kSsn{"social-security numbers", ZkFPEImplSocialSecurityNumbers, &gSsnInfo};
const Format kSsnLetters{"social-security numbers, letter output", ZkFPEImplSocialSecurityNumbers,
                         &gSsnLettersInfo};
const Format kCard{"cards with settings, Luhn kept", ZkFPEImplCreditCardsEx, &gCardInfo};
const Format kCardNoCheck{"cards with settings, no check digit", ZkFPEImplCreditCardsEx, &gCardNoCheckInfo};
const Format kCardLetters{"cards with settings, letter output", ZkFPEImplCreditCardsEx, &gCardLettersInfo};
const Format kSimpleCard{"cards without settings", ZkFPEImplCreditCards, &gSimpleCardInfo};
const Format kNumbers{"numbers", ZkFPEImplNumbers, &gNumbersInfo};

// One reference to an FPE object, released at the end of its scope.
class Fpe {
public:
    Fpe() = default;
    explicit Fpe(ZkFPEObject *object) : object_(object) {}
    ~Fpe() { ZkDestroyFPEObject(&object_); }
    Fpe(Fpe &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Fpe(const Fpe &) = delete;
    Fpe &operator=(const Fpe &) = delete;
    ZkFPEObject *get() const { return object_; }
    ZkFPEObject **out() { return &object_; }

private:
    ZkFPEObject *object_ = nullptr;
};

class Key {
public:
    explicit Key(ZkLibCtx *ctx) {
        EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key_), 0);
        ZkItem item{const_cast<unsigned char *>(kAesKey), sizeof kAesKey};
        EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamAES, &item), 0);
    }
    ~Key() { ZkDestroyKeyObject(&key_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ZkKeyObject *get() const { return key_; }

private:
    ZkKeyObject *key_ = nullptr;
};

class FpeObjectTest : public ::testing::Test {
protected:
    FpeObjectTest() = default;
    // A context without an error context: a recorded failure allocates,
    // which would blur the memory counts.
    explicit FpeObjectTest(ZkMemoryImpl memory) : tc_(false, memory) {}

    void SetUp() override {
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        gNumbersInfo.mpCtx = mp_;
    }
    void TearDown() override {
        gNumbersInfo.mpCtx = nullptr;
        ZkDestroyMpIntCtx(&mp_);
    }

    ZkLibCtx *ctx() const { return tc_.ctx(); }

    Fpe make(const Format &format) {
        Fpe object;
        EXPECT_EQ(ZkCreateFPEObject(ctx(), format.impl, format.info, object.out()), 0) << format.name;
        return object;
    }

    // Keyed with the AES key under FFX, for protecting or for access.
    Fpe ready(const Format &format, bool encrypt) {
        Fpe object = make(format);
        if (object.get() != nullptr) {
            EXPECT_EQ(init(object.get(), encrypt), 0) << format.name;
        }
        return object;
    }

    int init(ZkFPEObject *object, bool encrypt) {
        Key key(ctx());
        return encrypt ? ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0)
                       : ZkFPDecryptInitKey(object, ZK_FPE_ALG_FFX, key.get(), 0, nullptr, nullptr, nullptr, 0);
    }

    static int run(bool encrypt, ZkFPEObject *object, const std::string &in, std::string *out) {
        std::string buffer(in.size() + 64, '\0');
        ZkU32 length = 0;
        const auto call = encrypt ? ZkFPEncrypt : ZkFPDecrypt;
        const int status = call(object, nullptr, bytesOf("tweak"), 5, bytesOf(in), static_cast<ZkU32>(in.size()),
                                reinterpret_cast<unsigned char *>(&buffer[0]), static_cast<ZkU32>(buffer.size()),
                                &length);
        out->assign(buffer, 0, status == 0 ? length : 0);
        return status;
    }
    static int protect(ZkFPEObject *object, const std::string &in, std::string *out) {
        return run(true, object, in, out);
    }
    static int access(ZkFPEObject *object, const std::string &in, std::string *out) {
        return run(false, object, in, out);
    }

    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

class FpeObjectMemoryTest : public FpeObjectTest {
protected:
    FpeObjectMemoryTest() : FpeObjectTest((qbr::test::countingMemory().reset(), qbr::test::countingMemoryImpl)) {}
};

// ---------------------------------------------------------------------------
// The stand-in format: refuses every text, keeps a key-number table name
// when its info gives one, and may call itself a social-security format
// without building that format's range block.  It stands for what only the
// client policy's formats make.

struct StandIn {
    const char *tableName;
    bool ssnWithoutRanges;
};

int refuseDistill(ZkLibCtx *, ZkFPEObject *, std::uint32_t, std::uint32_t, const unsigned char *, std::uint32_t,
                  unsigned char **, std::uint32_t *, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}
int refuseReformat(ZkLibCtx *, ZkFPEObject *, std::uint32_t, unsigned char, const unsigned char *, std::uint32_t,
                   unsigned char *, std::uint32_t, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}
int refuseTweak(ZkLibCtx *, ZkFPEObject *, std::uint32_t, const unsigned char *, std::uint32_t,
                const unsigned char *, std::uint32_t, unsigned char **, std::uint32_t *) {
    return ZK_ERROR_UNIMPLEMENTED;
}

int standInFormat(ZkFPEObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_FPE_PARAM_SET)
        return ZK_ERROR_INVALID_TYPE;
    const auto *standIn = static_cast<const StandIn *>(info);
    ZkFPEObject *fpe = *object;
    fpe->Distill = refuseDistill;
    fpe->Reformat = refuseReformat;
    fpe->DeriveTweak = refuseTweak;
    if (standIn->ssnWithoutRanges)
        fpe->formatWord = qbr::fpe::kSocialSecurity | ZK_FPE_SSN_MODE_ALL;
    if (standIn->tableName != nullptr) {
        const std::size_t n = std::strlen(standIn->tableName) + 1;
        void *name = nullptr;
        if (int status = ZkMalloc(fpe->header.libCtx, static_cast<ZkU32>(n), 0, &name); status != 0)
            return status;
        std::memcpy(name, standIn->tableName, n);
        fpe->tableName = static_cast<char *>(name);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Life.

TEST_F(FpeObjectTest, CreateArguments) {
    EXPECT_EQ(ZkCreateFPEObject(ctx(), ZkFPEImplLettersNumbers, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    int marker = 0;
    ZkFPEObject *object = reinterpret_cast<ZkFPEObject *>(&marker); // cleared on every path
    EXPECT_EQ(ZkCreateFPEObject(nullptr, ZkFPEImplLettersNumbers, nullptr, &object), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(object, nullptr);
    int notAContext[32] = {};
    EXPECT_EQ(ZkCreateFPEObject(reinterpret_cast<ZkLibCtx *>(notAContext), ZkFPEImplLettersNumbers, nullptr,
                                &object),
              ZK_ERROR_INVALID_LIB_CTX);
    EXPECT_EQ(object, nullptr);
}

// A new object knows its format (it can tell what it would protect) but
// protects nothing before an init; after one it round-trips.
TEST_F(FpeObjectTest, ANewObjectProtectsOnlyAfterAnInit) {
    Fpe encrypt = make(kLetters);
    ASSERT_NE(encrypt.get(), nullptr);
    const std::string clear = "Ab-12 z";
    std::string mask(16, '\0');
    ZkU32 length = 0;
    ASSERT_EQ(ZkBuildFPEMask(encrypt.get(), bytesOf(clear), static_cast<ZkU32>(clear.size()),
                             reinterpret_cast<unsigned char *>(&mask[0]), static_cast<ZkU32>(mask.size()), &length),
              0);
    EXPECT_EQ(mask.substr(0, length), "1101101");
    std::string out;
    EXPECT_EQ(protect(encrypt.get(), clear, &out), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(out, "");

    ASSERT_EQ(init(encrypt.get(), true), 0);
    Fpe decrypt = ready(kLetters, false);
    std::string protectedText, back;
    ASSERT_EQ(protect(encrypt.get(), clear, &protectedText), 0);
    EXPECT_EQ(protectedText.size(), clear.size());
    EXPECT_NE(protectedText, clear);
    EXPECT_EQ(protectedText[2], '-');
    EXPECT_EQ(protectedText[5], ' ');
    ASSERT_EQ(access(decrypt.get(), protectedText, &back), 0);
    EXPECT_EQ(back, clear);

    // Another kind of object is no FPE object to any call.
    Key key(ctx());
    auto *wrong = reinterpret_cast<ZkFPEObject *>(key.get());
    EXPECT_EQ(protect(wrong, clear, &out), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkBuildFPEMask(wrong, bytesOf(clear), static_cast<ZkU32>(clear.size()),
                             reinterpret_cast<unsigned char *>(&mask[0]), static_cast<ZkU32>(mask.size()), &length),
              ZK_ERROR_INVALID_FPE_OBJ);
}

// Without a format an object is made, refused by the calls that need a
// format, and destroyed.
TEST_F(FpeObjectTest, WithoutFormat) {
    Fpe object;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), nullptr, nullptr, object.out()), 0);
    ASSERT_NE(object.get(), nullptr);
    const std::string clear = "12345";
    unsigned char mask[8];
    ZkU32 length = 0;
    EXPECT_EQ(ZkBuildFPEMask(object.get(), bytesOf(clear), 5, mask, sizeof mask, &length), ZK_ERROR_INVALID_FPE_OBJ);
    std::string out;
    EXPECT_EQ(protect(object.get(), clear, &out), ZK_ERROR_INVALID_FPE_OBJ);
    ZkFPEObject *raw = object.get();
    *object.out() = nullptr;
    EXPECT_EQ(ZkDestroyFPEObject(&raw), 0);
    EXPECT_EQ(raw, nullptr);
}

// A format that refuses its info: its status comes back and is recorded,
// the pointer stays NULL, and whatever the format had made is freed.
TEST_F(FpeObjectMemoryTest, RefusedFormatInfoLeavesNothing) {
    ZkFPESocialSecurityNumbersInfo noMode{0};
    ZkFPECreditCardsInfo twoChecks{6, 4, ZK_FPE_CC_LUHN_KEEP | ZK_FPE_CC_LUHN_BREAK};
    ZkFPECreditCardsInfo tooManyRetained{30, 21, ZK_FPE_CC_NO_CHECK_DIGIT};
    ZkFPECreditCardsSimpleInfo breakFlag{6, ZK_FPE_CC_LUHN_BREAK};
    ZkFPENumbersInfo reversed{"100", "1", mp_};
    int notNull = 0;
    const struct {
        const char *name;
        ZkFPEImpl impl;
        void *info;
        int status;
    } cases[] = {
        {"letters with info", ZkFPEImplLettersNumbers, &notNull, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"social-security mode 0", ZkFPEImplSocialSecurityNumbers, &noMode, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"card with two check-digit flags", ZkFPEImplCreditCardsEx, &twoChecks, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"card retaining 51 digits", ZkFPEImplCreditCardsEx, &tooManyRetained, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"card without settings, flag 4", ZkFPEImplCreditCards, &breakFlag, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"card without info", ZkFPEImplCreditCardsEx, nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"numbers with bounds reversed", ZkFPEImplNumbers, &reversed, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    auto &memory = qbr::test::countingMemory();
    make(kNumbers); // what the multiple-precision context sets up on first use stays with it
    const long before = memory.live.load();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZkFPEObject *object = nullptr;
        EXPECT_EQ(ZkCreateFPEObject(ctx(), c.impl, c.info, &object), c.status);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(memory.live.load(), before);
        // The status is recorded where errors are kept.
        TestContext recording;
        object = reinterpret_cast<ZkFPEObject *>(&object);
        EXPECT_EQ(ZkCreateFPEObject(recording.ctx(), c.impl, c.info, &object), c.status);
        EXPECT_EQ(object, nullptr);
        const auto statuses = recording.lastStatuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), static_cast<ZkU32>(c.status));
    }
}

TEST_F(FpeObjectTest, DestroyArguments) {
    EXPECT_EQ(ZkDestroyFPEObject(nullptr), 0);
    ZkFPEObject *none = nullptr;
    EXPECT_EQ(ZkDestroyFPEObject(&none), 0);
    // Another kind of object is refused and left as it is.
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    auto *wrong = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkDestroyFPEObject(&wrong), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(wrong, reinterpret_cast<ZkFPEObject *>(key));
    ZkDestroyKeyObject(&key);
}

// A second reference keeps the object working; the last release frees all
// it holds (its format's context and its ciphers among them).
TEST_F(FpeObjectMemoryTest, LastReferenceDestroys) {
    auto &memory = qbr::test::countingMemory();
    {
        // What the context sets up on its first protection stays with it.
        Fpe warm = ready(kCard, true);
        std::string out;
        ASSERT_EQ(protect(warm.get(), "4111-1111-1111-1111", &out), 0);
    }
    const long before = memory.live.load();
    Fpe decrypt = ready(kCard, false);
    std::string protectedText;
    ZkFPEObject *object = nullptr;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), kCard.impl, kCard.info, &object), 0);
    ASSERT_EQ(init(object, true), 0);
    const long withBoth = memory.live.load();
    ASSERT_EQ(ZkAcquireObjectReference(object), 0);
    ZkFPEObject *first = object;
    EXPECT_EQ(ZkDestroyFPEObject(&first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(memory.live.load(), withBoth);
    const std::string clear = "4111-1111-1111-1111";
    ASSERT_EQ(protect(object, clear, &protectedText), 0);
    std::string back;
    ASSERT_EQ(access(decrypt.get(), protectedText, &back), 0);
    EXPECT_EQ(back, clear);
    EXPECT_EQ(ZkDestroyFPEObject(&object), 0);
    EXPECT_EQ(object, nullptr);
    ZkDestroyFPEObject(decrypt.out());
    EXPECT_EQ(memory.live.load(), before);
}

// Every allocation of a create (the format's among them) and of the init
// after it is failed in turn: ZK_ERROR_MEMORY, nothing left behind, and the
// object made once the allocations suffice still round-trips.
TEST(FpeObjectMemory, CreateAndInitAllocationFailuresLeakNothing) {
    for (const Format *format : {&kLetters, &kSsn, &kCard, &kSimpleCard, &kNumbers}) {
        SCOPED_TRACE(format->name);
        auto &memory = qbr::test::countingMemory();
        bool exhausted = false;
        int failures = 0;
        for (long failAt = 1; failAt < 400 && !exhausted; ++failAt) {
            memory.reset();
            int status = 0;
            long calls = 0;
            {
                TestContext tc(true, qbr::test::countingMemoryImpl);
                ZkKeyObject *key = nullptr;
                ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
                ZkItem item{const_cast<unsigned char *>(kAesKey), sizeof kAesKey};
                ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &item), 0);
                ZkMpIntCtx *mp = nullptr;
                ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
                gNumbersInfo.mpCtx = mp;
                const long base = memory.mallocCalls.load();
                memory.failAt = base + failAt;
                ZkFPEObject *object = nullptr;
                status = ZkCreateFPEObject(tc.ctx(), format->impl, format->info, &object);
                if (status != 0) {
                    EXPECT_EQ(object, nullptr);
                } else {
                    status = ZkFPEncryptInitKey(object, ZK_FPE_ALG_FFX, key, 0, nullptr, nullptr, nullptr, 0);
                }
                memory.failAt = -1;
                calls = memory.mallocCalls.load() - base;
                if (status != 0) {
                    ++failures;
                    EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
                }
                ZkDestroyFPEObject(&object);
                ZkDestroyKeyObject(&key);
                gNumbersInfo.mpCtx = nullptr;
                ZkDestroyMpIntCtx(&mp);
            }
            EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
            exhausted = status == 0 && calls < failAt;
        }
        EXPECT_TRUE(exhausted);
        EXPECT_GE(failures, 3);
        memory.reset();
    }
}

// ---------------------------------------------------------------------------
// The parameter interface.

TEST_F(FpeObjectTest, SetAndGetArguments) {
    Fpe owner = make(kSsn);
    ZkFPEObject *object = owner.get();
    void *out = &out;
    EXPECT_EQ(ZkSetFPEParam(nullptr, ZkFPEParamSuppressQLWProtectionType, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetFPEParam(object, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFPEParam(object, ZkFPEParamTableName, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetFPEParam(nullptr, ZkFPEParamTableName, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr); // cleared before anything else
    out = &out;
    EXPECT_EQ(ZkGetFPEParam(object, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(out, nullptr);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    auto *wrong = reinterpret_cast<ZkFPEObject *>(key);
    EXPECT_EQ(ZkSetFPEParam(wrong, ZkFPEParamSuppressQLWProtectionType, nullptr), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkGetFPEParam(wrong, ZkFPEParamTableName, &out), ZK_ERROR_INVALID_FPE_OBJ);
    // Called directly with another kind or an unknown selector.
    EXPECT_EQ(ZkFPEParamTableName(wrong, &out, ZK_SEL_FPE_PARAM_GET), ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkFPEParamTableName(object, &out, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkFPEParamSuppressQLWProtectionType(object, nullptr, 999), ZK_ERROR_INVALID_TYPE);
    ZkDestroyKeyObject(&key);
}

// The parameter table: set or get on an object of one of the library's
// formats; the status returned, and the one the call records under the
// exported function the caller called.
struct ParamCase {
    const char *name;
    ZkFPEParam param;
    bool get;
    const Format *format;
    void *info;
    int status;
};

ZkU32 gDigits[] = {2, 3, 12, 13, 0};
ZkFPECreditCardLengthSpecificSettings gSettings[] = {
    {11, 0, 0}, {12, 6, 6}, {50, 0, 0}, {51, 0, 0}, {16, 6, 4}, {16, 10, 7}, {16, 0xFFFFFFFFu, 2}, {12, 6, 5},
};

const ParamCase kParamCases[] = {
    {"qlw get", ZkFPEParamSuppressQLWProtectionType, true, &kSsn, nullptr, ZK_ERROR_INVALID_GET},
    {"qlw on numbers", ZkFPEParamSuppressQLWProtectionType, false, &kNumbers, nullptr, ZK_ERROR_INVALID_FPE_OBJ},
    {"qlw on letters and numbers", ZkFPEParamSuppressQLWProtectionType, false, &kLetters, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ},
    {"qlw on a card without settings", ZkFPEParamSuppressQLWProtectionType, false, &kSimpleCard, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ},
    {"qlw on ssn", ZkFPEParamSuppressQLWProtectionType, false, &kSsn, nullptr, 0},
    {"qlw on card", ZkFPEParamSuppressQLWProtectionType, false, &kCard, nullptr, 0},
    {"obvious get", ZkFPEParamSuppressObviouslyEncryptedMode, true, &kSsn, nullptr, ZK_ERROR_INVALID_GET},
    {"obvious on numbers", ZkFPEParamSuppressObviouslyEncryptedMode, false, &kNumbers, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ},
    {"obvious on letters and numbers", ZkFPEParamSuppressObviouslyEncryptedMode, false, &kLetters, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ},
    {"obvious on a card without settings", ZkFPEParamSuppressObviouslyEncryptedMode, false, &kSimpleCard, nullptr,
     ZK_ERROR_INVALID_FPE_OBJ},
    {"obvious on ssn", ZkFPEParamSuppressObviouslyEncryptedMode, false, &kSsn, nullptr, 0},
    {"obvious on card", ZkFPEParamSuppressObviouslyEncryptedMode, false, &kCardLetters, nullptr, 0},
    {"minimum get", ZkFPEParamCreditCardMinimumDigits, true, &kCard, nullptr, ZK_ERROR_INVALID_GET},
    {"minimum get on numbers", ZkFPEParamCreditCardMinimumDigits, true, &kNumbers, nullptr, ZK_ERROR_INVALID_GET},
    {"minimum on ssn", ZkFPEParamCreditCardMinimumDigits, false, &kSsn, &gDigits[1], ZK_ERROR_INVALID_FPE_OBJ},
    {"minimum on a card without settings", ZkFPEParamCreditCardMinimumDigits, false, &kSimpleCard, &gDigits[1],
     ZK_ERROR_INVALID_FPE_OBJ},
    {"minimum NULL", ZkFPEParamCreditCardMinimumDigits, false, &kCard, nullptr, ZK_ERROR_NULL_ARG},
    {"minimum 2", ZkFPEParamCreditCardMinimumDigits, false, &kCard, &gDigits[0], ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"minimum 0", ZkFPEParamCreditCardMinimumDigits, false, &kCard, &gDigits[4], ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"minimum 13", ZkFPEParamCreditCardMinimumDigits, false, &kCard, &gDigits[3], ZK_ERROR_INVALID_ASSOCIATED_INFO},
    {"minimum 3", ZkFPEParamCreditCardMinimumDigits, false, &kCard, &gDigits[1], 0},
    {"minimum 12", ZkFPEParamCreditCardMinimumDigits, false, &kCard, &gDigits[2], 0},
    {"lengths get", ZkFPEParamCreditCardLengthSpecificSettings, true, &kCard, nullptr, ZK_ERROR_INVALID_GET},
    {"lengths on ssn", ZkFPEParamCreditCardLengthSpecificSettings, false, &kSsn, &gSettings[1],
     ZK_ERROR_INVALID_FPE_OBJ},
    {"lengths on a card without settings", ZkFPEParamCreditCardLengthSpecificSettings, false, &kSimpleCard,
     &gSettings[4], ZK_ERROR_INVALID_FPE_OBJ},
    {"lengths NULL", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, nullptr, ZK_ERROR_NULL_ARG},
    {"length 11", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[0], ZK_ERROR_INVALID_INPUT},
    {"length 51", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[3], ZK_ERROR_INVALID_INPUT},
    {"16 keeps 10 + 7", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[5],
     ZK_ERROR_INVALID_INPUT},
    {"a sum that wraps 32 bits", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[6],
     ZK_ERROR_INVALID_INPUT},
    // Keeping every digit leaves no room for the adjust digit of a card
    // that keeps the Luhn check; a card without check digit may.
    {"length 12 keeps 6 + 6, Luhn kept", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[1],
     ZK_ERROR_INVALID_INPUT},
    {"length 12 keeps 6 + 6, no check digit", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCardNoCheck,
     &gSettings[1], 0},
    {"length 12 keeps 6 + 5, Luhn kept", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[7],
     0},
    {"length 50", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[2], 0},
    {"16 keeps 6 + 4", ZkFPEParamCreditCardLengthSpecificSettings, false, &kCard, &gSettings[4], 0},
    {"table name set", ZkFPEParamTableName, false, &kSsn, nullptr, ZK_ERROR_INVALID_SET},
    {"table name absent", ZkFPEParamTableName, true, &kCard, nullptr, ZK_ERROR_GET_INFO_UNAVAILABLE},
    {"table name absent, letters", ZkFPEParamTableName, true, &kLetters, nullptr, ZK_ERROR_GET_INFO_UNAVAILABLE},
};

TEST_F(FpeObjectTest, ParamTable) {
    for (const auto &c : kParamCases) {
        SCOPED_TRACE(c.name);
        Fpe object = make(*c.format);
        ASSERT_NE(object.get(), nullptr);
        void *out = nullptr;
        const int status =
            c.get ? ZkGetFPEParam(object.get(), c.param, &out) : ZkSetFPEParam(object.get(), c.param, c.info);
        EXPECT_EQ(status, c.status);
        if (c.get) {
            EXPECT_EQ(out, nullptr);
        }
        if (status == 0)
            continue;
        const auto entries = tc_.lastEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().status, static_cast<ZkU32>(c.status));
        EXPECT_EQ(entries.back().status, static_cast<ZkU32>(c.status));
        EXPECT_STREQ(entries.back().functionName, c.get ? "ZkGetFPEParam" : "ZkSetFPEParam");
    }
}

// A refused parameter changes nothing: the object protects as before.
TEST_F(FpeObjectTest, RefusedParametersLeaveTheObjectAsItWas) {
    Fpe reference = ready(kCard, true);
    Fpe refused = make(kCard);
    ZkU32 tooLarge = 13;
    ZkFPECreditCardLengthSpecificSettings sixteen{16, 10, 7};
    ASSERT_EQ(ZkSetFPEParam(refused.get(), ZkFPEParamCreditCardMinimumDigits, &tooLarge),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkSetFPEParam(refused.get(), ZkFPEParamCreditCardLengthSpecificSettings, &sixteen),
              ZK_ERROR_INVALID_INPUT);
    ASSERT_EQ(init(refused.get(), true), 0);
    for (const std::string clear : {"4111-1111-1111-1111", "5500 0000 0000 0004", "340000000000009"}) {
        std::string expected, got;
        ASSERT_EQ(protect(reference.get(), clear, &expected), 0);
        ASSERT_EQ(protect(refused.get(), clear, &got), 0);
        EXPECT_EQ(got, expected) << clear;
    }
    std::string out;
    EXPECT_EQ(protect(refused.get(), "12345678901", &out), ZK_ERROR_INVALID_INPUT_LENGTH);
}

// The minimum number of digits: a card of that many digits round-trips
// (retaining none), one digit fewer is refused.
TEST_F(FpeObjectTest, MinimumDigitsSetsTheShortestCard) {
    for (ZkU32 minimum : {8u, 11u, 12u}) {
        SCOPED_TRACE(minimum);
        Fpe encrypt = make(kCard), decrypt = make(kCard);
        ASSERT_EQ(ZkSetFPEParam(encrypt.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), 0);
        ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamCreditCardMinimumDigits, &minimum), 0);
        ASSERT_EQ(init(encrypt.get(), true), 0);
        ASSERT_EQ(init(decrypt.get(), false), 0);
        const std::string digits = "987654321098";
        const std::string shortest = digits.substr(0, minimum);
        std::string protectedText, back, out;
        ASSERT_EQ(protect(encrypt.get(), shortest, &protectedText), 0);
        EXPECT_EQ(protectedText.size(), shortest.size());
        EXPECT_TRUE(allDigits(protectedText)) << protectedText;
        ASSERT_EQ(access(decrypt.get(), protectedText, &back), 0);
        EXPECT_EQ(back, shortest);
        EXPECT_EQ(protect(encrypt.get(), digits.substr(0, minimum - 1), &out), ZK_ERROR_INVALID_INPUT_LENGTH);
    }
}

// Per-length settings change what that length keeps, and no other length.
TEST_F(FpeObjectTest, LengthSettingsSetWhatALengthKeeps) {
    Fpe encrypt = make(kCardNoCheck), decrypt = make(kCardNoCheck), plain = ready(kCardNoCheck, true);
    ZkFPECreditCardLengthSpecificSettings fifteen{15, 1, 2};
    ASSERT_EQ(ZkSetFPEParam(encrypt.get(), ZkFPEParamCreditCardLengthSpecificSettings, &fifteen), 0);
    ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamCreditCardLengthSpecificSettings, &fifteen), 0);
    ASSERT_EQ(init(encrypt.get(), true), 0);
    ASSERT_EQ(init(decrypt.get(), false), 0);
    const std::string card15 = "371449635398431";
    std::string protectedText, back;
    ASSERT_EQ(protect(encrypt.get(), card15, &protectedText), 0);
    EXPECT_EQ(protectedText.substr(0, 1), card15.substr(0, 1));
    EXPECT_EQ(protectedText.substr(13), card15.substr(13));
    EXPECT_NE(protectedText.substr(1, 5), card15.substr(1, 5)); // no longer kept as the leading six
    ASSERT_EQ(access(decrypt.get(), protectedText, &back), 0);
    EXPECT_EQ(back, card15);
    // Sixteen digits keep the format's six and four, as an object without
    // the setting does.
    const std::string card16 = "4111111111111111";
    std::string withSetting, without;
    ASSERT_EQ(protect(encrypt.get(), card16, &withSetting), 0);
    ASSERT_EQ(protect(plain.get(), card16, &without), 0);
    EXPECT_EQ(withSetting, without);
    EXPECT_EQ(withSetting.substr(0, 6), card16.substr(0, 6));
    EXPECT_EQ(withSetting.substr(12), card16.substr(12));
}

// Suppressing the protection-type mark lets the inits through and changes
// nothing the object writes; a second call is as good as one.
TEST_F(FpeObjectTest, SuppressQlwKeepsWhatTheObjectWrites) {
    for (const Format *format : {&kSsn, &kCard}) {
        SCOPED_TRACE(format->name);
        Fpe plain = ready(*format, true);
        Fpe once = make(*format), twice = make(*format);
        ASSERT_EQ(ZkSetFPEParam(once.get(), ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
        ASSERT_EQ(ZkSetFPEParam(twice.get(), ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
        ASSERT_EQ(ZkSetFPEParam(twice.get(), ZkFPEParamSuppressQLWProtectionType, nullptr), 0);
        ASSERT_EQ(init(once.get(), true), 0);
        ASSERT_EQ(init(twice.get(), true), 0);
        const std::string clear = format == &kSsn ? "123-45-6789" : "4111 1111 1111 1111";
        std::string a, b, c;
        ASSERT_EQ(protect(plain.get(), clear, &a), 0);
        ASSERT_EQ(protect(once.get(), clear, &b), 0);
        ASSERT_EQ(protect(twice.get(), clear, &c), 0);
        EXPECT_EQ(b, a);
        EXPECT_EQ(c, a);
    }
}

// Suppressing the obviously encrypted form: letter output becomes digits,
// which an object given the same call takes back; a second call changes
// nothing.
TEST_F(FpeObjectTest, SuppressObviouslyEncryptedModeWritesDigitsOnce) {
    struct Case {
        const Format *format;
        std::string clear;
    } cases[] = {{&kSsnLetters, "123-45-6789"}, {&kCardLetters, "4111-1111-1111-1111"}, {&kSsn, "078-05-1120"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format->name);
        Fpe once = make(*c.format), twice = make(*c.format), decrypt = make(*c.format);
        ASSERT_EQ(ZkSetFPEParam(once.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        ASSERT_EQ(ZkSetFPEParam(twice.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        ASSERT_EQ(ZkSetFPEParam(twice.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        ASSERT_EQ(ZkSetFPEParam(decrypt.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr), 0);
        ASSERT_EQ(init(once.get(), true), 0);
        ASSERT_EQ(init(twice.get(), true), 0);
        ASSERT_EQ(init(decrypt.get(), false), 0);
        std::string first, second, back;
        ASSERT_EQ(protect(once.get(), c.clear, &first), 0);
        ASSERT_EQ(protect(twice.get(), c.clear, &second), 0);
        EXPECT_FALSE(hasLetter(first)) << first;
        EXPECT_EQ(first.size(), c.clear.size());
        EXPECT_EQ(second, first);
        ASSERT_EQ(access(decrypt.get(), first, &back), 0);
        EXPECT_EQ(back, c.clear);
    }
    // Without the call, letter output writes letters.
    Fpe letters = ready(kSsnLetters, true);
    std::string out;
    ASSERT_EQ(protect(letters.get(), "123-45-6789", &out), 0);
    EXPECT_TRUE(hasLetter(out)) << out;
}

// A social-security object whose format built no range block is refused
// rather than written past the end of one.
TEST_F(FpeObjectTest, SuppressObviouslyEncryptedModeNeedsTheFormatsRanges) {
    StandIn standIn{nullptr, true};
    Fpe object;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), standInFormat, &standIn, object.out()), 0);
    EXPECT_EQ(ZkSetFPEParam(object.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr),
              ZK_ERROR_INVALID_FPE_OBJ);
    EXPECT_EQ(ZkSetFPEParam(object.get(), ZkFPEParamSuppressObviouslyEncryptedMode, nullptr),
              ZK_ERROR_INVALID_FPE_OBJ);
}

// The table name is always a copy of the caller's own (ZkFree): two gets
// give two blocks with the same name, and freeing one leaves the other and
// the object's name intact.
TEST_F(FpeObjectTest, TableNameIsACopy) {
    StandIn standIn{"cards-2024", false};
    Fpe object;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), standInFormat, &standIn, object.out()), 0);
    void *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(ZkGetFPEParam(object.get(), ZkFPEParamTableName, &first), 0);
    ASSERT_EQ(ZkGetFPEParam(object.get(), ZkFPEParamTableName, &second), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(static_cast<const char *>(first), "cards-2024");
    std::memset(first, 'x', 4); // the caller's to change
    ZkFree(ctx(), &first);
    EXPECT_STREQ(static_cast<const char *>(second), "cards-2024");
    ASSERT_EQ(ZkGetFPEParam(object.get(), ZkFPEParamTableName, &third), 0);
    EXPECT_STREQ(static_cast<const char *>(third), "cards-2024");
    ZkFree(ctx(), &second);
    ZkFree(ctx(), &third);
}

// The copy's allocation failing: ZK_ERROR_MEMORY, NULL out, nothing left.
TEST_F(FpeObjectMemoryTest, TableNameCopyFailure) {
    auto &memory = qbr::test::countingMemory();
    StandIn standIn{"cards-2024", false};
    Fpe object;
    ASSERT_EQ(ZkCreateFPEObject(ctx(), standInFormat, &standIn, object.out()), 0);
    const long live = memory.live.load();
    bool succeeded = false;
    for (long failAt = 1; failAt < 10 && !succeeded; ++failAt) {
        memory.failAt = memory.mallocCalls.load() + failAt;
        void *name = &name;
        const int status = ZkGetFPEParam(object.get(), ZkFPEParamTableName, &name);
        memory.failAt = -1;
        if (status == 0) {
            EXPECT_STREQ(static_cast<const char *>(name), "cards-2024");
            ZkFree(ctx(), &name);
            succeeded = true;
        } else {
            EXPECT_EQ(status, ZK_ERROR_MEMORY);
            EXPECT_EQ(name, nullptr);
        }
        EXPECT_EQ(memory.live.load(), live);
    }
    EXPECT_TRUE(succeeded);
}

} // namespace
} // namespace fpe_object_test
