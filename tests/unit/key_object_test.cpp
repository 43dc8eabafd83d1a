// Tests of key objects: the type word and the details it stands for, the
// symmetric store and fetch, loading once and reloading after a clear, the
// read-only mark, key numbers, the generic key calls, the implementations,
// the generation drivers, and that key bytes are wiped before their memory
// is given back.
//
// Each test runs in its own library context over the counting memory table,
// whose Free slot is watched as well: before a block goes back, the test
// looks for the secret key bytes in it.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "toys/counter_random.h"

namespace key_object_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::fromHex;
using qbr::test::readDataFile;

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// A memory table whose Free slot looks at each block before it goes back.

struct FreeWatch {
    Bytes secret;                 // bytes that must never reach Free
    const void *block = nullptr;  // one block to report on
    bool blockFreed = false;
    bool blockZeroAtFree = false;
    int freedHoldingSecret = 0;

    void reset() { *this = FreeWatch{}; }
};

FreeWatch g_watch;
void (*g_countingFree)(void *, ZkMemoryCtx *);

void watchingFree(void *block, ZkMemoryCtx *table) {
    if (block != nullptr) {
        ZkU32 size = 0;
        ZkU32 flags = 0;
        table->GetBufferInfo(block, &size, &flags);
        const auto *bytes = static_cast<const unsigned char *>(block);
        if (!g_watch.secret.empty() &&
            std::search(bytes, bytes + size, g_watch.secret.begin(), g_watch.secret.end()) != bytes + size)
            ++g_watch.freedHoldingSecret;
        if (block == g_watch.block) {
            g_watch.blockFreed = true;
            g_watch.blockZeroAtFree = std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
        }
    }
    g_countingFree(block, table);
}

int watchingMemoryImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    int status = countingMemoryImpl(unused, request, unused2);
    if (status != 0 || request->out == nullptr)
        return status;
    g_countingFree = request->out->Free;
    request->out->Free = watchingFree;
    return 0;
}

// ---------------------------------------------------------------------------
// Key parameters and generators of the tests.

// Accepts AES key lengths only.
int aesLength(ZkLibCtx *, std::uint32_t length, std::uint32_t) {
    return length == 16 || length == 24 || length == 32 ? 0 : ZK_ERROR_INVALID_KEY_LENGTH;
}

// An AES key parameter built the way every symmetric key parameter is: set
// stores through CorxSetSymmetricKey, get fetches through
// CorxGetSymmetricKey.
int testKeyParamAES(ZkKeyObject *key, void *info, ZkU32 selector) {
    if (selector == ZK_SEL_KEY_PARAM_GET)
        return CorxGetSymmetricKey(key, static_cast<ZkItem **>(info), ZK_SYM_KEY_AES);
    return CorxSetSymmetricKey(key, static_cast<const ZkItem *>(info), selector, aesLength, ZK_SYM_KEY_AES);
}

int testKeyParamDES(ZkKeyObject *key, void *info, ZkU32 selector) {
    return CorxSetSymmetricKey(key, static_cast<const ZkItem *>(info), selector, nullptr, ZK_SYM_KEY_DES);
}

// Records how it was called and answers g_paramAnswer.
struct ParamCall {
    int calls = 0;
    void *info = nullptr;
    ZkU32 selector = 0;
};
ParamCall g_paramCall;
int g_paramAnswer = 0;

int recordingKeyParam(ZkKeyObject *, void *info, ZkU32 selector) {
    ++g_paramCall.calls;
    g_paramCall.info = info;
    g_paramCall.selector = selector;
    return g_paramAnswer;
}

// A fetch callback of a key held elsewhere.
ZkItem g_heldItem;
std::uint32_t g_askedKind = 0;
int g_fetchAnswer = 0;

int fetchHeldKey(ZkKeyObject *, ZkItem **item, std::uint32_t kind) {
    g_askedKind = kind;
    if (g_fetchAnswer != 0)
        return g_fetchAnswer;
    *item = &g_heldItem;
    return 0;
}

// What the generators and generate callbacks of the tests do.
enum class GenMode { Works, GeneratorFails, InstallsNothing, OnlyTypeWord, OnlyCallback, CallbackFails };

struct GenCall {
    int generatorCalls = 0;
    ZkKeyObject *key = nullptr;
    void *info = nullptr;
    ZkU32 selector = 0;
    ZkRandomObject *random = nullptr;
    ZkKeyObject *fifth = nullptr;
    int callbackCalls = 0;
    ZkKeyObject *callbackKey = nullptr;
    ZkKeyObject *callbackPublic = nullptr;
    ZkRandomObject *callbackRandom = nullptr;
    ZkU32 callbackWord = 0;
};
GenCall g_gen;
GenMode g_genMode = GenMode::Works;
const void *g_generatedBlock = nullptr; // the key block the symmetric callback made

// Makes a 16-byte AES key from the random object.  A failing callback
// answers after it has stored the bytes, as a generator might.
int generateAesCallback(ZkKeyObject *key, ZkKeyObject *publicKey, ZkRandomObject *random, ZkU32 word) {
    ++g_gen.callbackCalls;
    g_gen.callbackKey = key;
    g_gen.callbackPublic = publicKey;
    g_gen.callbackRandom = random;
    g_gen.callbackWord = word;
    unsigned char bytes[16];
    if (int status = ZkGenerateRandomBytes(random, bytes, sizeof bytes); status != 0)
        return status;
    const ZkU32 typeWord = key->typeWord;
    key->typeWord = 0; // the store refuses a key that already has a type word
    ZkItem item{bytes, sizeof bytes};
    int status = CorxSetSymmetricKey(key, &item, ZK_SEL_KEY_PARAM_SET, aesLength, typeWord & ~ZK_KEY_HELD_IN_OBJECT);
    OPENSSL_cleanse(bytes, sizeof bytes);
    g_generatedBlock = key->data;
    if (status == 0 && g_genMode == GenMode::CallbackFails)
        status = ZK_ERROR_RANDOM_OBJECT;
    return status;
}

int aesGenerator(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random, ZkKeyObject *fifth) {
    ++g_gen.generatorCalls;
    g_gen.key = key;
    g_gen.info = info;
    g_gen.selector = selector;
    g_gen.random = random;
    g_gen.fifth = fifth;
    switch (g_genMode) {
    case GenMode::GeneratorFails:
        key->typeWord = ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT; // half-done: must not survive
        return ZK_ERROR_HARDWARE;
    case GenMode::InstallsNothing:
        return 0;
    case GenMode::OnlyTypeWord:
        key->typeWord = ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT;
        return 0;
    case GenMode::OnlyCallback:
        key->generate = generateAesCallback;
        return 0;
    default:
        key->typeWord = ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT;
        key->generate = generateAesCallback;
        return 0;
    }
}

// A DSA-like pair: the callback marks the private key private and the
// public key public.
int pairCallback(ZkKeyObject *key, ZkKeyObject *publicKey, ZkRandomObject *random, ZkU32 word) {
    ++g_gen.callbackCalls;
    g_gen.callbackKey = key;
    g_gen.callbackPublic = publicKey;
    g_gen.callbackRandom = random;
    g_gen.callbackWord = word;
    publicKey->typeWord = ZK_KEY_HELD_IN_OBJECT | ZK_KEY_PUBLIC_PART | ZK_KEY_KIND_DSA;
    key->typeWord |= ZK_KEY_PUBLIC_PART;
    return g_genMode == GenMode::CallbackFails ? ZK_ERROR_UNMATCHED_KEY_PAIR : 0;
}

int pairGenerator(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *random, ZkKeyObject *fifth) {
    ++g_gen.generatorCalls;
    g_gen.key = key;
    g_gen.info = info;
    g_gen.selector = selector;
    g_gen.random = random;
    g_gen.fifth = fifth;
    if (g_genMode == GenMode::GeneratorFails)
        return ZK_ERROR_HARDWARE;
    if (g_genMode == GenMode::InstallsNothing)
        return 0;
    key->typeWord = ZK_KEY_HELD_IN_OBJECT | ZK_KEY_PRIVATE_PART | ZK_KEY_KIND_DSA;
    key->generate = pairCallback;
    return 0;
}

// One recorded entry.
struct Entry {
    ZkU32 status;
    std::string function;
    bool isNew;
    bool operator==(const Entry &o) const { return status == o.status && function == o.function && isNew == o.isNew; }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.status << ", " << e.function << ", " << (e.isNew ? "new" : "passed") << "}";
}

using Entries = std::vector<Entry>;

Bytes secretBytes(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 37 + 11));
    return bytes;
}

// ---------------------------------------------------------------------------

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        countingMemory().reset();
        g_watch.reset();
        g_paramCall = ParamCall{};
        g_paramAnswer = 0;
        g_fetchAnswer = 0;
        g_askedKind = 0;
        g_gen = GenCall{};
        g_genMode = GenMode::Works;
        g_generatedBlock = nullptr;
        ASSERT_EQ(ZkCreateLibCtx(watchingMemoryImpl, nullptr, ZkThreadImplPThread, nullptr, &ctx_), 0);
        ASSERT_EQ(ZkCreateErrorCtx(ctx_, ZkErrorCtxImplBasic, nullptr, &errors_), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamErrorCtx, errors_), 0);
        ZkErrorStack *record = nullptr; // the thread's first record is made once and kept
        ZkGetErrorStack(errors_, 0, &record);
    }

    void TearDown() override {
        EXPECT_EQ(ZkDestroyKeyObject(&key_), 0);
        EXPECT_EQ(ZkDestroyErrorCtx(&errors_), 0);
        EXPECT_EQ(ZkDestroyLibCtx(&ctx_), 0);
        EXPECT_EQ(countingMemory().live.load(), 0);
        EXPECT_EQ(g_watch.freedHoldingSecret, 0);
    }

    ZkKeyObject *makeKey() {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplDefault, nullptr, &key), 0);
        return key;
    }

    int loadAes(ZkKeyObject *key, const Bytes &bytes) {
        ZkItem item{const_cast<unsigned char *>(bytes.data()), static_cast<ZkU32>(bytes.size())};
        return ZkSetKeyParam(key, testKeyParamAES, &item);
    }

    static Bytes storedBytes(ZkKeyObject *key) {
        const auto *item = static_cast<const ZkItem *>(key->data);
        return item == nullptr ? Bytes{} : Bytes(item->data, item->data + item->len);
    }

    int details(ZkKeyObject *key, ZkKeyDetails **out) {
        return ZkGetKeyParam(key, ZkKeyParamKeyDetails, reinterpret_cast<void **>(out));
    }

    Entries recorded() const {
        Entries entries;
        ZkU32 count = 0;
        ZkErrorStack *record = nullptr;
        if (ZkGetErrorCtxCount(errors_, &count) != 0 || count == 0 ||
            ZkGetErrorStack(errors_, count - 1, &record) != 0)
            return entries;
        for (ZkU32 i = 0; i < record->entryCount; ++i) {
            const ZkErrorStackEntry &e = record->entries[i];
            entries.push_back({e.status, e.functionName ? e.functionName : "", (e.flags & ZK_ERROR_FLAG_NEW) != 0});
        }
        return entries;
    }

    void clearErrors() { ZkClearErrorCtx(errors_); }
    long live() {
        clearErrors();
        return countingMemory().live.load();
    }

    ZkLibCtx *ctx_ = nullptr;
    ZkErrorCtx *errors_ = nullptr;
    ZkKeyObject *key_ = nullptr; // destroyed by TearDown
};

// ---------------------------------------------------------------------------
// Type words and details

TEST_F(KeyTest, DetailsOfEveryTypeWord) {
    for (const auto &line : readDataFile("key_details.txt")) {
        SCOPED_TRACE("key_details.txt line " + std::to_string(line.lineNumber));
        const auto word = static_cast<ZkU32>(std::stoul(line.fields.at(0), nullptr, 16));
        const int status = std::stoi(line.fields.at(1));

        ZkKeyObject *key = makeKey();
        key->typeWord = word;
        ZkKeyDetails *out = nullptr;
        EXPECT_EQ(details(key, &out), status);
        if (status == 0) {
            ASSERT_EQ(out, &key->details);
            EXPECT_EQ(out->algorithm, std::stoul(line.fields.at(2)));
            EXPECT_EQ(out->flags, std::stoul(line.fields.at(3)));
            EXPECT_EQ(out->keyClass, std::stoul(line.fields.at(4)));
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(key->details.flags, 0u); // left uncomputed
            EXPECT_EQ(recorded(), (Entries{{static_cast<ZkU32>(status), "ZkKeyParamKeyDetails", true},
                                           {static_cast<ZkU32>(status), "ZkGetKeyParam", false}}));
        }
        key->typeWord = 0;
        EXPECT_EQ(ZkDestroyKeyObject(&key), 0);

        // A symmetric word held in the object is what the store makes of the
        // type, and what it stands for does not depend on how it was made.
        if (!qbr::isSymmetricWord(word) || !qbr::isHeldInObject(word))
            continue;
        key = makeKey();
        const Bytes bytes = secretBytes(24);
        ZkItem item{const_cast<unsigned char *>(bytes.data()), 24};
        ASSERT_EQ(CorxSetSymmetricKey(key, &item, ZK_SEL_KEY_PARAM_SET, nullptr, word & ~ZK_KEY_HELD_IN_OBJECT), 0);
        EXPECT_EQ(key->typeWord, word);
        ZkItem *fetched = nullptr;
        ASSERT_EQ(CorxGetSymmetricKey(key, &fetched, word & ZK_KEY_SYM_TYPE_MASK), 0);
        EXPECT_EQ(Bytes(fetched->data, fetched->data + fetched->len), bytes);
        EXPECT_EQ(details(key, &out), status);
        EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    }
}

TEST_F(KeyTest, AesKeyOf16BytesHasWord81800000AndDetails34_4_1) {
    key_ = makeKey();
    ASSERT_EQ(loadAes(key_, secretBytes(16)), 0);
    EXPECT_EQ(key_->typeWord, 0x81800000u);
    ZkKeyDetails *out = nullptr;
    ASSERT_EQ(details(key_, &out), 0);
    EXPECT_EQ(out->algorithm, 34u);
    EXPECT_EQ(out->flags, 4u);
    EXPECT_EQ(out->keyClass, 1u);
}

TEST_F(KeyTest, DetailsAreComputedOnceAndResetByAClear) {
    key_ = makeKey();
    ASSERT_EQ(loadAes(key_, secretBytes(16)), 0);
    ZkKeyDetails *out = nullptr;
    ASSERT_EQ(details(key_, &out), 0);
    ASSERT_EQ(out->algorithm, ZK_KEY_ALG_AES);
    // Kept as computed even when the word changes underneath.
    key_->typeWord = ZK_SYM_KEY_DES | ZK_KEY_HELD_IN_OBJECT;
    ASSERT_EQ(details(key_, &out), 0);
    EXPECT_EQ(out->algorithm, ZK_KEY_ALG_AES);
    key_->typeWord = ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT;

    CorxClearKeyObject(key_);
    EXPECT_EQ(key_->details.flags, 0u);
    EXPECT_EQ(key_->details.algorithm, 0u);
    EXPECT_EQ(details(key_, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);

    // Another kind of key loaded after the clear has its own details.
    const Bytes des = secretBytes(8);
    ZkItem item{const_cast<unsigned char *>(des.data()), 8};
    ASSERT_EQ(ZkSetKeyParam(key_, testKeyParamDES, &item), 0);
    ASSERT_EQ(details(key_, &out), 0);
    EXPECT_EQ(out->algorithm, ZK_KEY_ALG_DES);
}

// ---------------------------------------------------------------------------
// Loading once, clearing, reloading

TEST_F(KeyTest, SecondLoadAnswers12AndKeepsTheFirstKey) {
    key_ = makeKey();
    const Bytes first = secretBytes(16);
    ASSERT_EQ(loadAes(key_, first), 0);
    clearErrors();
    EXPECT_EQ(loadAes(key_, secretBytes(32)), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_SET, "CorxSetSymmetricKey", true},
                                   {ZK_ERROR_INVALID_SET, "ZkSetKeyParam", false}}));
    EXPECT_EQ(storedBytes(key_), first);
    EXPECT_EQ(key_->typeWord, 0x81800000u);
}

TEST_F(KeyTest, ClearEmptiesTheKeySoThatItLoadsAgain) {
    key_ = makeKey();
    ZkU32 number = 77;
    ASSERT_EQ(ZkSetKeyParam(key_, ZkKeyParamKeyNum, &number), 0);
    key_->secondKeyNumber = 5;
    ASSERT_EQ(loadAes(key_, secretBytes(16)), 0);
    ZkKeyDetails *out = nullptr;
    ASSERT_EQ(details(key_, &out), 0);

    CorxClearKeyObject(key_);
    EXPECT_EQ(key_->typeWord, 0u);
    EXPECT_EQ(key_->data, nullptr);
    EXPECT_EQ(key_->dataDestroy, nullptr);
    EXPECT_EQ(key_->keyNumber, 77u); // key numbers stay
    EXPECT_EQ(key_->secondKeyNumber, 5u);
    ZkItem *item = nullptr;
    EXPECT_EQ(CorxGetSymmetricKey(key_, &item, ZK_SYM_KEY_AES), ZK_ERROR_GET_INFO_UNAVAILABLE);

    const Bytes second = secretBytes(32);
    ASSERT_EQ(loadAes(key_, second), 0);
    EXPECT_EQ(storedBytes(key_), second);
    CorxClearKeyObject(key_);
    CorxClearKeyObject(key_); // twice is harmless
    CorxClearKeyObject(nullptr);
}

TEST_F(KeyTest, ClearRunsEveryDestroyFunctionOnceAndFreesTheAttachedBuffers) {
    key_ = makeKey();
    static int typeCtxDestroyed, dataDestroyed, furtherDestroyed;
    typeCtxDestroyed = dataDestroyed = furtherDestroyed = 0;
    int marker = 0;
    key_->typeWord = ZK_KEY_HELD_IN_OBJECT | ZK_KEY_PRIVATE_PART | ZK_KEY_KIND_DSA;
    key_->typeCtx = &marker;
    key_->typeCtxDestroy = [](ZkObject *, void *context) {
        ++typeCtxDestroyed;
        return context != nullptr ? 0 : 1;
    };
    key_->data = &marker;
    key_->dataDestroy = [](ZkObject *, void *) {
        ++dataDestroyed;
        return 0;
    };
    key_->further = &marker;
    key_->furtherDestroy = [](ZkObject *, void *) {
        ++furtherDestroyed;
        return 0;
    };
    key_->generate = generateAesCallback;
    key_->coder = reinterpret_cast<CorxKeyCoder>(&aesLength);
    key_->borrowed = reinterpret_cast<const unsigned char *>(&marker);
    key_->borrowedLength = 4;

    // The stored encoding and the attached buffers hold secret bytes.
    g_watch.secret = secretBytes(12);
    ZkMemoryCtx *memory = ctx_->memory;
    auto own = [&](ZkItem &item) {
        item.data = static_cast<unsigned char *>(qbr::tableAlloc(memory, 40, ZK_MEM_FLAG_NONE, "test", __LINE__));
        std::memset(item.data, 0x11, 40);
        std::memcpy(item.data + 10, g_watch.secret.data(), g_watch.secret.size());
        item.len = 40;
    };
    own(key_->encoding);
    for (ZkItem &item : key_->attached)
        own(item);

    CorxClearKeyObject(key_);
    EXPECT_EQ(typeCtxDestroyed, 1);
    EXPECT_EQ(dataDestroyed, 1);
    EXPECT_EQ(furtherDestroyed, 1);
    EXPECT_EQ(g_watch.freedHoldingSecret, 0);
    EXPECT_EQ(key_->typeCtx, nullptr);
    EXPECT_EQ(key_->furtherDestroy, nullptr);
    EXPECT_EQ(key_->generate, nullptr);
    EXPECT_EQ(key_->coder, nullptr);
    EXPECT_EQ(key_->borrowed, nullptr);
    EXPECT_EQ(key_->borrowedLength, 0u);
    EXPECT_EQ(key_->encoding.data, nullptr);
    EXPECT_EQ(key_->encoding.len, 0u);
    for (const ZkItem &item : key_->attached)
        EXPECT_EQ(item.data, nullptr);

    // Further data without a block is not handed to its destroy function.
    key_->furtherDestroy = [](ZkObject *, void *) {
        ++furtherDestroyed;
        return 0;
    };
    CorxClearKeyObject(key_);
    EXPECT_EQ(furtherDestroyed, 1);
}

TEST_F(KeyTest, ReadOnlyMarkRefusesEverySet) {
    key_ = makeKey();
    const Bytes bytes = secretBytes(16);
    ASSERT_EQ(loadAes(key_, bytes), 0);
    qbr::header(key_)->typeWord |= qbr::kFlagProtected;

    clearErrors();
    ZkU32 number = 3;
    EXPECT_EQ(ZkSetKeyParam(key_, recordingKeyParam, &number), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_SET, "ZkSetKeyParam", true}}));
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamKeyNum, &number), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(g_paramCall.calls, 0);
    EXPECT_EQ(key_->keyNumber, 0u);

    // Reading stays possible.
    ZkItem *item = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key_, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&item)), 0);
    EXPECT_EQ(Bytes(item->data, item->data + item->len), bytes);
}

// ---------------------------------------------------------------------------
// Symmetric store and fetch

TEST_F(KeyTest, FailedLoadsLeaveTheKeyEmpty) {
    key_ = makeKey();
    const Bytes bytes = secretBytes(16);

    EXPECT_EQ(loadAes(key_, secretBytes(15)), ZK_ERROR_INVALID_KEY_LENGTH);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_KEY_LENGTH, "CorxSetSymmetricKey", false},
                                   {ZK_ERROR_INVALID_KEY_LENGTH, "ZkSetKeyParam", false}}));
    EXPECT_EQ(ZkSetKeyParam(key_, testKeyParamAES, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkItem noData{nullptr, 16};
    EXPECT_EQ(ZkSetKeyParam(key_, testKeyParamAES, &noData), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkItem item{const_cast<unsigned char *>(bytes.data()), 16};
    EXPECT_EQ(CorxSetSymmetricKey(key_, &item, ZK_SEL_KEY_PARAM_GET, nullptr, ZK_SYM_KEY_AES), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(key_->typeWord, 0u);
    EXPECT_EQ(key_->data, nullptr);

    // The key block cannot be allocated.
    const long before = live();
    countingMemory().failAt = countingMemory().mallocCalls.load() + 1;
    EXPECT_EQ(loadAes(key_, bytes), ZK_ERROR_MEMORY);
    countingMemory().failAt = -1;
    EXPECT_EQ(key_->typeWord, 0u);
    EXPECT_EQ(live(), before);

    ASSERT_EQ(loadAes(key_, bytes), 0);
    EXPECT_EQ(storedBytes(key_), bytes);
}

TEST_F(KeyTest, FetchOfSymmetricBytes) {
    key_ = makeKey();
    ZkItem *item = nullptr;
    EXPECT_EQ(CorxGetSymmetricKey(key_, &item, ZK_SYM_KEY_AES), ZK_ERROR_GET_INFO_UNAVAILABLE);
    const Bytes bytes = secretBytes(16);
    ASSERT_EQ(loadAes(key_, bytes), 0);
    ASSERT_EQ(ZkGetKeyParam(key_, testKeyParamAES, reinterpret_cast<void **>(&item)), 0);
    EXPECT_EQ(item, key_->data); // the key's own item, not a copy
    EXPECT_EQ(Bytes(item->data, item->data + item->len), bytes);
    EXPECT_EQ(CorxGetSymmetricKey(key_, &item, ZK_SYM_KEY_DES), ZK_ERROR_INVALID_GET);

    // Held elsewhere: the fetch callback is asked with the type.
    ZkKeyObject *held = makeKey();
    held->typeWord = ZK_KEY_HELD_ELSEWHERE | (1u << ZK_KEY_HOLDER_SHIFT) | ZK_SYM_KEY_AES;
    EXPECT_EQ(CorxGetSymmetricKey(held, &item, ZK_SYM_KEY_AES), ZK_ERROR_INVALID_GET);
    held->getData = fetchHeldKey;
    ASSERT_EQ(CorxGetSymmetricKey(held, &item, ZK_SYM_KEY_AES), 0);
    EXPECT_EQ(item, &g_heldItem);
    EXPECT_EQ(g_askedKind, ZK_SYM_KEY_AES);
    g_fetchAnswer = ZK_ERROR_HARDWARE;
    EXPECT_EQ(CorxGetSymmetricKey(held, &item, ZK_SYM_KEY_AES), ZK_ERROR_HARDWARE);
    held->typeWord = 0;
    EXPECT_EQ(ZkDestroyKeyObject(&held), 0);
}

TEST_F(KeyTest, SymmetricDataParameter) {
    key_ = makeKey();
    ZkItem *item = nullptr;
    auto get = [&](ZkKeyObject *key) { return ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&item)); };

    EXPECT_EQ(get(key_), ZK_ERROR_GET_INFO_UNAVAILABLE); // empty
    const Bytes bytes = secretBytes(16);
    ASSERT_EQ(loadAes(key_, bytes), 0);
    ASSERT_EQ(get(key_), 0);
    EXPECT_EQ(item, key_->data);
    EXPECT_EQ(Bytes(item->data, item->data + item->len), bytes);
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetricData, &item), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkKeyParamSymmetricData(key_, &item, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkKeyParamSymmetricData(key_, nullptr, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    ZkKeyObject *other = makeKey();
    other->typeWord = ZK_KEY_HELD_IN_OBJECT | ZK_KEY_PRIVATE_PART | ZK_KEY_KIND_DSA;
    EXPECT_EQ(get(other), ZK_ERROR_INVALID_KEY_OBJ);

    other->typeWord = ZK_KEY_HELD_ELSEWHERE | (9u << ZK_KEY_HOLDER_SHIFT) | ZK_SYM_KEY_HMAC;
    EXPECT_EQ(get(other), ZK_ERROR_INVALID_GET);
    other->getData = fetchHeldKey;
    ASSERT_EQ(get(other), 0);
    EXPECT_EQ(item, &g_heldItem);
    EXPECT_EQ(g_askedKind, ZK_SYM_KEY_HMAC);
    g_fetchAnswer = ZK_ERROR_HARDWARE;
    item = nullptr;
    EXPECT_EQ(get(other), ZK_ERROR_HARDWARE);
    EXPECT_EQ(item, nullptr);
    other->typeWord = 0;
    EXPECT_EQ(ZkDestroyKeyObject(&other), 0);
}

// ---------------------------------------------------------------------------
// Key numbers

struct KeyNumCase {
    const char *name;
    bool useInfo;
    ZkU32 number;
    ZkU32 selector;
    int status;
};

TEST_F(KeyTest, KeyNumberStatuses) {
    const KeyNumCase cases[] = {
        {"set 7", true, 7, ZK_SEL_KEY_PARAM_SET, 0},
        {"set 0", true, 0, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"set without a number", false, 0, ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"get", true, 7, ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_GET},
        {"another selector", true, 7, ZK_SEL_PARAMETER_PARAM_SET, ZK_ERROR_INVALID_TYPE},
    };
    for (const KeyNumCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZkKeyObject *key = makeKey();
        ZkU32 number = c.number;
        EXPECT_EQ(ZkKeyParamKeyNum(key, c.useInfo ? &number : nullptr, c.selector), c.status);
        EXPECT_EQ(key->keyNumber, c.status == 0 ? c.number : 0u);
        EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    }

    // Through the generic calls, and kept over a clear.
    key_ = makeKey();
    ZkU32 number = 0x01020304;
    ASSERT_EQ(ZkSetKeyParam(key_, ZkKeyParamKeyNum, &number), 0);
    void *out = nullptr;
    EXPECT_EQ(ZkGetKeyParam(key_, ZkKeyParamKeyNum, &out), ZK_ERROR_INVALID_GET);
    CorxClearKeyObject(key_);
    EXPECT_EQ(key_->keyNumber, 0x01020304u);
}

// ---------------------------------------------------------------------------
// Wiping

TEST_F(KeyTest, KeyBytesAreWipedBeforeTheirBlockIsFreedOnDestroy) {
    g_watch.secret = secretBytes(32);
    key_ = makeKey();
    ASSERT_EQ(loadAes(key_, g_watch.secret), 0);
    g_watch.block = key_->data;
    ASSERT_EQ(ZkDestroyKeyObject(&key_), 0);
    EXPECT_TRUE(g_watch.blockFreed);
    EXPECT_TRUE(g_watch.blockZeroAtFree);
    EXPECT_EQ(g_watch.freedHoldingSecret, 0);
}

TEST_F(KeyTest, KeyBytesAreWipedBeforeTheirBlockIsFreedOnClear) {
    g_watch.secret = secretBytes(16);
    key_ = makeKey();
    ASSERT_EQ(loadAes(key_, g_watch.secret), 0);
    g_watch.block = key_->data;
    CorxClearKeyObject(key_);
    EXPECT_TRUE(g_watch.blockFreed);
    EXPECT_TRUE(g_watch.blockZeroAtFree);
    EXPECT_EQ(g_watch.freedHoldingSecret, 0);
}

TEST_F(KeyTest, KeyBytesAreWipedWhenTheLastReferenceGoes) {
    g_watch.secret = secretBytes(24);
    key_ = makeKey();
    ASSERT_EQ(loadAes(key_, g_watch.secret), 0);
    g_watch.block = key_->data;
    ZkKeyObject *other = key_;
    ASSERT_EQ(ZkAcquireObjectReference(other), 0);
    ASSERT_EQ(ZkDestroyKeyObject(&key_), 0); // the other reference keeps the key
    EXPECT_FALSE(g_watch.blockFreed);
    EXPECT_EQ(storedBytes(other), g_watch.secret);
    ASSERT_EQ(ZkReleaseObjectReferencePtr(other), 0);
    EXPECT_TRUE(g_watch.blockFreed);
    EXPECT_TRUE(g_watch.blockZeroAtFree);
}

// ---------------------------------------------------------------------------
// Generic calls, creation and implementations

TEST_F(KeyTest, GenericCallStatuses) {
    key_ = makeKey();
    auto *wrong = reinterpret_cast<ZkKeyObject *>(errors_);
    int info = 0;
    void *out = &info;

    EXPECT_EQ(ZkSetKeyParam(nullptr, recordingKeyParam, &info), ZK_ERROR_NULL_ARG);
    clearErrors();
    EXPECT_EQ(ZkSetKeyParam(wrong, recordingKeyParam, &info), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_TRUE(recorded().empty()); // no key, no context to record into
    EXPECT_EQ(ZkSetKeyParam(key_, nullptr, &info), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_NULL_ARG, "ZkSetKeyParam", true}}));
    EXPECT_EQ(ZkGetKeyParam(nullptr, recordingKeyParam, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetKeyParam(wrong, recordingKeyParam, &out), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkGetKeyParam(key_, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetKeyParam(key_, recordingKeyParam, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(g_paramCall.calls, 0);

    ASSERT_EQ(ZkSetKeyParam(key_, recordingKeyParam, &info), 0);
    EXPECT_EQ(g_paramCall.info, &info);
    EXPECT_EQ(g_paramCall.selector, ZK_SEL_KEY_PARAM_SET);
    ASSERT_EQ(ZkGetKeyParam(key_, recordingKeyParam, &out), 0);
    EXPECT_EQ(g_paramCall.info, &out);
    EXPECT_EQ(out, nullptr); // cleared before the parameter ran
    EXPECT_EQ(g_paramCall.selector, ZK_SEL_KEY_PARAM_GET);

    g_paramAnswer = ZK_ERROR_HARDWARE;
    clearErrors();
    EXPECT_EQ(ZkSetKeyParam(key_, recordingKeyParam, &info), ZK_ERROR_HARDWARE);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_HARDWARE, "ZkSetKeyParam", false}}));
}

TEST_F(KeyTest, CreationAndDestruction) {
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx_, nullptr, nullptr, &key), 0);
    EXPECT_TRUE(qbr::isKindWord(qbr::header(key)->typeWord, qbr::ObjectKind::Key));
    EXPECT_EQ(qbr::header(key)->typeWord & qbr::kFlagShared, 0u);
    EXPECT_EQ(key->typeWord, 0u);
    EXPECT_EQ(key->mpCtx, nullptr);
    EXPECT_EQ(ZkCreateKeyObject(ctx_, nullptr, nullptr, &key), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(ZkCreateKeyObject(ctx_, nullptr, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateKeyObject(nullptr, nullptr, nullptr, &key), ZK_ERROR_NULL_ARG);

    EXPECT_EQ(ZkDestroyKeyObject(nullptr), 0);
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    auto *wrong = reinterpret_cast<ZkKeyObject *>(errors_);
    EXPECT_EQ(ZkDestroyKeyObject(&wrong), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(wrong, reinterpret_cast<ZkKeyObject *>(errors_));

    // A failing implementation takes the object with it.
    const long before = live();
    int info = 1;
    EXPECT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplDefault, &info, &key), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_ASSOCIATED_INFO, "ZkKeyImplDefault", true},
                                   {ZK_ERROR_INVALID_ASSOCIATED_INFO, "ZkCreateKeyObject", false}}));
    EXPECT_EQ(live(), before);
}

TEST_F(KeyTest, DefaultImplementationStatuses) {
    key_ = makeKey();
    int info = 0;
    EXPECT_EQ(ZkKeyImplDefault(&key_, nullptr, ZK_SEL_KEY_PARAM_SET), 0);
    EXPECT_EQ(ZkKeyImplDefault(&key_, &info, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkKeyImplDefault(&key_, nullptr, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkKeyImplDefault(nullptr, nullptr, ZK_SEL_KEY_PARAM_SET), 0);
}

TEST_F(KeyTest, MultiplePrecisionImplementationHoldsAReference) {
    // No context given and none in the library context.
    ZkKeyObject *key = nullptr;
    EXPECT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplMpCtx, nullptr, &key), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(key, nullptr);
    // Something that is not a multiple-precision context.
    EXPECT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplMpCtx, errors_, &key), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkKeyImplMpCtx(&key, nullptr, ZK_SEL_KEY_PARAM_GET), ZK_ERROR_INVALID_TYPE);

    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(ctx_, ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    const ZkU32 refs = qbr::header(mp)->refCount;

    // Named explicitly.
    ASSERT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplMpCtx, mp, &key), 0);
    EXPECT_EQ(key->mpCtx, mp);
    EXPECT_EQ(qbr::header(mp)->refCount, refs + 1);
    // Running it again would drop the reference it holds: refused.
    EXPECT_EQ(ZkKeyImplMpCtx(&key, mp, ZK_SEL_KEY_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(qbr::header(mp)->refCount, refs + 1);
    // A clear keeps it; destruction releases it.
    CorxClearKeyObject(key);
    EXPECT_EQ(key->mpCtx, mp);
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    EXPECT_EQ(qbr::header(mp)->refCount, refs);

    // The library context's default.
    ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, mp), 0);
    const ZkU32 loadedRefs = qbr::header(mp)->refCount;
    ASSERT_EQ(ZkCreateKeyObject(ctx_, ZkKeyImplMpCtx, nullptr, &key_), 0);
    EXPECT_EQ(key_->mpCtx, mp);
    EXPECT_EQ(qbr::header(mp)->refCount, loadedRefs + 1);
    // The key keeps its context after the library context lets it go.
    ASSERT_EQ(ZkSetLibCtxParam(ctx_, ZkLibCtxParamMpCtx, nullptr), 0);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
    EXPECT_TRUE(qbr::isMpIntCtx(key_->mpCtx));
    EXPECT_EQ(ZkDestroyKeyObject(&key_), 0);
}

// ---------------------------------------------------------------------------
// Loading through an algorithm object's key parameter

TEST_F(KeyTest, SymmetricParameterLoadsThroughTheAlgorithmsKeyParameter) {
    ZkAlgorithmObject *algorithm = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(ctx_, nullptr, nullptr, &algorithm), 0);
    key_ = makeKey();
    const Bytes bytes = secretBytes(16);
    ZkKeyParamSymmetricInfo info{algorithm, bytes.data(), 16};

    // An algorithm without a key parameter, and other bad infos.
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &info), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    algorithm->keyParam = testKeyParamAES;
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkKeyParamSymmetricInfo noAlgorithm{nullptr, bytes.data(), 16};
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &noAlgorithm), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkKeyParamSymmetricInfo notAnAlgorithm{key_, bytes.data(), 16};
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &notAnAlgorithm), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ZkKeyParamSymmetricInfo noBytes{algorithm, nullptr, 16};
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &noBytes), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    void *out = nullptr;
    EXPECT_EQ(ZkGetKeyParam(key_, ZkKeyParamSymmetric, &out), ZK_ERROR_INVALID_GET);
    EXPECT_EQ(ZkKeyParamSymmetric(key_, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_TYPE);

    // The algorithm's key parameter judges the bytes.
    ZkKeyParamSymmetricInfo shortKey{algorithm, bytes.data(), 15};
    clearErrors();
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &shortKey), ZK_ERROR_INVALID_KEY_LENGTH);
    EXPECT_EQ(recorded(), (Entries{{ZK_ERROR_INVALID_KEY_LENGTH, "CorxSetSymmetricKey", false},
                                   {ZK_ERROR_INVALID_KEY_LENGTH, "ZkKeyParamSymmetric", false},
                                   {ZK_ERROR_INVALID_KEY_LENGTH, "ZkSetKeyParam", false}}));
    EXPECT_EQ(key_->typeWord, 0u);

    ASSERT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &info), 0);
    EXPECT_EQ(key_->typeWord, ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT);
    EXPECT_EQ(storedBytes(key_), bytes);
    EXPECT_NE(static_cast<const ZkItem *>(key_->data)->data, bytes.data()); // a copy of the caller's bytes
    EXPECT_EQ(ZkSetKeyParam(key_, ZkKeyParamSymmetric, &info), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkDestroyAlgorithmObject(&algorithm), 0);
}

// ---------------------------------------------------------------------------
// Generation

class KeyGenerationTest : public KeyTest {
protected:
    void SetUp() override {
        KeyTest::SetUp();
        // A counter start that no other block of the test happens to hold.
        qbr::test::CounterRandom settings;
        settings.counter = 0x0123456789ABCDEFu;
        ASSERT_EQ(ZkCreateRandomObject(ctx_, qbr::test::counterRandomImpl, &settings, &random_), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ZkDestroyRandomObject(&random_), 0);
        KeyTest::TearDown();
    }
    ZkRandomObject *random_ = nullptr;
};

TEST_F(KeyGenerationTest, SymmetricKeyFromTheRandomObject) {
    key_ = makeKey();
    int info = 0;
    ASSERT_EQ(ZkGenerateSymmetricKey(aesGenerator, &info, random_, key_), 0);
    EXPECT_EQ(g_gen.generatorCalls, 1);
    EXPECT_EQ(g_gen.key, key_);
    EXPECT_EQ(g_gen.info, &info);
    EXPECT_EQ(g_gen.selector, ZK_SEL_KEY_PARAM_SET);
    EXPECT_EQ(g_gen.random, random_);
    EXPECT_EQ(g_gen.fifth, nullptr);
    EXPECT_EQ(g_gen.callbackCalls, 1);
    EXPECT_EQ(g_gen.callbackPublic, nullptr);
    EXPECT_EQ(g_gen.callbackRandom, random_);
    EXPECT_EQ(g_gen.callbackWord, ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT);
    EXPECT_EQ(key_->typeWord, ZK_SYM_KEY_AES | ZK_KEY_HELD_IN_OBJECT);
    // The counter generator's first two values.
    EXPECT_EQ(storedBytes(key_), fromHex("0123456789abcdef0123456789abcdf0"));

    // A loaded key is not generated into.
    EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, key_), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(g_gen.generatorCalls, 1);
}

TEST_F(KeyGenerationTest, SymmetricArgumentStatuses) {
    key_ = makeKey();
    EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, reinterpret_cast<ZkKeyObject *>(random_)),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkGenerateSymmetricKey(nullptr, nullptr, random_, key_), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(g_gen.generatorCalls, 0);
}

struct GenFailureCase {
    const char *name;
    GenMode mode;
    int status;
    bool arisesInDriver;
};

TEST_F(KeyGenerationTest, FailedSymmetricGenerationLeavesAnEmptyKey) {
    const GenFailureCase cases[] = {
        {"generator fails", GenMode::GeneratorFails, ZK_ERROR_HARDWARE, false},
        {"generator installs nothing", GenMode::InstallsNothing, ZK_ERROR_BAD_KEY_GEN, true},
        {"generator installs no callback", GenMode::OnlyTypeWord, ZK_ERROR_BAD_KEY_GEN, true},
        {"generator installs no type word", GenMode::OnlyCallback, ZK_ERROR_BAD_KEY_GEN, true},
        {"callback fails after storing bytes", GenMode::CallbackFails, ZK_ERROR_RANDOM_OBJECT, false},
    };
    for (const GenFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_genMode = c.mode;
        g_generatedBlock = nullptr;
        ZkKeyObject *key = makeKey();
        clearErrors();
        EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, key), c.status);
        EXPECT_EQ(recorded().back(), (Entry{static_cast<ZkU32>(c.status), "ZkGenerateSymmetricKey", c.arisesInDriver}));
        EXPECT_EQ(key->typeWord, 0u);
        EXPECT_EQ(key->data, nullptr);
        EXPECT_EQ(key->generate, nullptr);
        ZkItem *item = nullptr;
        EXPECT_EQ(CorxGetSymmetricKey(key, &item, ZK_SYM_KEY_AES), ZK_ERROR_GET_INFO_UNAVAILABLE);

        // The key can be generated after the failure.
        g_genMode = GenMode::Works;
        EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, key), 0);
        EXPECT_EQ(storedBytes(key).size(), 16u);
        EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
    }
}

TEST_F(KeyGenerationTest, BytesOfAFailedGenerationAreWiped) {
    // The counter generator's first 16 bytes are what the failing callback
    // stores before it answers.
    g_watch.secret = fromHex("0123456789abcdef0123456789abcdf0");
    g_genMode = GenMode::CallbackFails;
    key_ = makeKey();
    EXPECT_EQ(ZkGenerateSymmetricKey(aesGenerator, nullptr, random_, key_), ZK_ERROR_RANDOM_OBJECT);
    ASSERT_NE(g_generatedBlock, nullptr);
    EXPECT_EQ(g_watch.freedHoldingSecret, 0);
}

TEST_F(KeyGenerationTest, KeyPairFillsBothKeys) {
    ZkKeyObject *publicKey = makeKey();
    key_ = makeKey();
    int info = 0;
    ASSERT_EQ(ZkGenerateKeyPair(pairGenerator, &info, random_, publicKey, key_), 0);
    EXPECT_EQ(g_gen.key, key_);
    EXPECT_EQ(g_gen.fifth, key_);
    EXPECT_EQ(g_gen.info, &info);
    EXPECT_EQ(g_gen.selector, ZK_SEL_KEY_PARAM_SET);
    EXPECT_EQ(g_gen.random, random_);
    EXPECT_EQ(g_gen.callbackKey, key_);
    EXPECT_EQ(g_gen.callbackPublic, publicKey);
    EXPECT_EQ(g_gen.callbackRandom, random_);
    EXPECT_EQ(g_gen.callbackWord, ZK_KEY_HELD_IN_OBJECT | ZK_KEY_PRIVATE_PART | ZK_KEY_KIND_DSA);
    ZkKeyDetails *out = nullptr;
    ASSERT_EQ(details(publicKey, &out), 0);
    EXPECT_EQ(out->flags, ZK_KEY_DETAILS_PUBLIC);
    EXPECT_EQ(out->algorithm, ZK_KEY_ALG_DSA);
    ASSERT_EQ(details(key_, &out), 0);
    EXPECT_EQ(out->flags, ZK_KEY_DETAILS_PUBLIC | ZK_KEY_DETAILS_PRIVATE);

    // Both are loaded now.
    ZkKeyObject *fresh = makeKey();
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, fresh, key_), ZK_ERROR_INVALID_PRI_KEY_OBJ);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, publicKey, fresh), ZK_ERROR_INVALID_PUB_KEY_OBJ);
    EXPECT_EQ(ZkDestroyKeyObject(&fresh), 0);
    EXPECT_EQ(ZkDestroyKeyObject(&publicKey), 0);
}

TEST_F(KeyGenerationTest, KeyPairArgumentStatuses) {
    ZkKeyObject *publicKey = makeKey();
    key_ = makeKey();
    auto *wrong = reinterpret_cast<ZkKeyObject *>(random_);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, publicKey, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, publicKey, wrong), ZK_ERROR_INVALID_PRI_KEY_OBJ);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, nullptr, key_), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, wrong, key_), ZK_ERROR_INVALID_PUB_KEY_OBJ);
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, key_, key_), ZK_ERROR_INVALID_PUB_KEY_OBJ);
    EXPECT_EQ(ZkGenerateKeyPair(nullptr, nullptr, random_, publicKey, key_), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(g_gen.generatorCalls, 0);

    const GenFailureCase cases[] = {
        {"generator fails", GenMode::GeneratorFails, ZK_ERROR_HARDWARE, false},
        {"generator installs nothing", GenMode::InstallsNothing, ZK_ERROR_BAD_KEY_GEN, true},
        {"callback fails after filling both", GenMode::CallbackFails, ZK_ERROR_UNMATCHED_KEY_PAIR, false},
    };
    for (const GenFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_genMode = c.mode;
        clearErrors();
        EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, publicKey, key_), c.status);
        EXPECT_EQ(recorded().back(), (Entry{static_cast<ZkU32>(c.status), "ZkGenerateKeyPair", c.arisesInDriver}));
        EXPECT_EQ(key_->typeWord, 0u);
        EXPECT_EQ(publicKey->typeWord, 0u);
    }
    g_genMode = GenMode::Works;
    EXPECT_EQ(ZkGenerateKeyPair(pairGenerator, nullptr, random_, publicKey, key_), 0);
    EXPECT_EQ(ZkDestroyKeyObject(&publicKey), 0);
}

} // namespace
} // namespace key_object_test
