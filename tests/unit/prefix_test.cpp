// Tests of the prefix cipher and its shared table cache.
//
// The tables are checked against an independent model (AES over EVP and a
// plain sort of the full 16-byte outputs) at M = 255, 1000 and 2^20 - 1;
// whole encryptions against the model's pi((pi(x) + t) mod (M + 1)) for both
// variants, with and without a tweak, with and without the cache; and
// against N1's fixture (tests/data/fpe/prefix_vectors.txt) built from the
// description alone.  Then the bit-length edges, the creation and per-value
// errors, and the cache's reference counting: sharing, delete while held,
// a key change, the cache destroyed while its tables are in use, and no
// block left behind (counting_memory).
#include "prefix_support.h"

#include <fstream>
#include <map>
#include <string>

#include "support/counting_memory.h"
#include "support/data_file.h"

namespace prefix_test { // file-local names, distinct in a unity build
namespace {

using namespace prefixtest;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::fromHex;
using qbr::test::readDataFile;
using qbr::test::TestContext;

const Bytes kKey128 = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey192 = fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const Bytes kKey256 = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kTweak = fromHex("000102030405060708090a0b0c0d0e0f");

// ---------------------------------------------------------------------------
// The tables.

struct TableCase {
    Bytes key;
    std::uint32_t largest;
};

TEST(PrefixTables, DecryptTableIsTheRankOrderOfTheAesOutputs) {
    TestContext tc;
    const TableCase cases[] = {{kKey128, 255}, {kKey192, 1000}, {kKey256, 1000}, {kKey128, (1u << 20) - 1}};
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.largest);
        std::uint32_t *dec = nullptr;
        ASSERT_EQ(CorxBuildPrefixDecryptTable(tc.ctx()->memory, c.key.data(), static_cast<std::uint32_t>(c.key.size()),
                                              c.largest, &dec),
                  0);
        const Table model = modelDecryptTable(c.key, c.largest);
        EXPECT_TRUE(std::equal(model.begin(), model.end(), dec));
        std::uint32_t *enc = nullptr;
        ASSERT_EQ(CorxBuildPrefixEncryptTableRealloc(tc.ctx(), c.largest, dec, &enc), 0);
        const Table inverse = invert(model);
        EXPECT_TRUE(std::equal(inverse.begin(), inverse.end(), enc));
        qbr::tableFree(tc.ctx()->memory, dec);
        qbr::tableFree(tc.ctx()->memory, enc);
    }
}

TEST(PrefixTables, RefusesKeysAesCannotTakeAndDomainsAbove20Bits) {
    TestContext tc;
    std::uint32_t *dec = nullptr;
    EXPECT_EQ(CorxBuildPrefixDecryptTable(tc.ctx()->memory, kKey128.data(), 15, 255, &dec), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(dec, nullptr);
    EXPECT_EQ(CorxBuildPrefixDecryptTable(tc.ctx()->memory, kKey128.data(), 16, 1u << 20, &dec),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(dec, nullptr);
}

// ---------------------------------------------------------------------------
// Whole values against the model.

struct ModelCase {
    const char *what;
    Bytes key;
    Bytes tweak;
    std::uint32_t largest;
    std::uint32_t variant;
    bool cache;
};

void checkEveryValue(const ModelCase &c) {
    SCOPED_TRACE(c.what);
    TestContext tc;
    if (c.cache) {
        ASSERT_EQ(loadCache(tc.ctx()), 0);
    }
    Domain domain{c.largest};
    PrefixObject p(tc.ctx(), &domain, c.tweak, c.variant);
    ASSERT_EQ(p.status(), 0);
    ASSERT_EQ(p.setKey(c.key), 0);
    const Table enc = invert(modelDecryptTable(modelTableKey(c.key, c.largest, c.variant), c.largest));
    const std::uint32_t t = modelOffset(c.key, c.tweak, c.largest);
    const std::uint64_t size = std::uint64_t{c.largest} + 1;
    std::vector<bool> seen(size, false);
    for (std::uint32_t x = 0; x <= c.largest; ++x) {
        std::uint32_t y = 0, back = 0;
        ASSERT_EQ(p.run(true, x, &y), 0) << x;
        ASSERT_EQ(y, enc[(enc[x] + t) % size]) << x;
        EXPECT_FALSE(seen[y]);
        seen[y] = true;
        ASSERT_EQ(p.run(false, y, &back), 0);
        ASSERT_EQ(back, x);
    }
    if (c.cache) {
        EXPECT_EQ(listedCount(tc.ctx()), 1u);
    }
}

TEST(PrefixCipher, EveryValueAgreesWithTheModel) {
    const ModelCase cases[] = {
        {"variant 0, no tweak, own tables", kKey128, {}, 255, 0, false},
        {"variant 0, tweak, own tables", kKey128, kTweak, 1000, 0, false},
        {"variant 1, tweak, own tables", kKey256, kTweak, 1000, 1, false},
        {"variant 0, tweak, cache", kKey192, kTweak, 1000, 0, true},
        {"variant 1, no tweak, cache", kKey128, {}, 4095, 1, true},
    };
    for (const ModelCase &c : cases)
        checkEveryValue(c);
}

// Init with the same key keeps the tables; another key with the same M
// must not reuse them.
TEST(PrefixCipher, ANewKeyWithTheSameDomainBuildsANewTable) {
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache);
        TestContext tc;
        if (cache) {
            ASSERT_EQ(loadCache(tc.ctx()), 0);
        }
        Domain domain{1000};
        PrefixObject p(tc.ctx(), &domain, kTweak);
        ASSERT_EQ(p.status(), 0);
        for (const Bytes &key : {kKey128, kKey256, kKey128}) {
            ASSERT_EQ(p.setKey(key), 0);
            const Table enc = invert(modelDecryptTable(key, 1000));
            const std::uint32_t t = modelOffset(key, kTweak, 1000);
            for (std::uint32_t x : {0u, 1u, 500u, 1000u}) {
                std::uint32_t y = 0;
                ASSERT_EQ(p.run(true, x, &y), 0);
                EXPECT_EQ(y, enc[(enc[x] + t) % 1001]);
            }
        }
        if (cache) {
            EXPECT_EQ(listedCount(tc.ctx()), 2u);
        }
    }
}

// A changed M (seen at the next value) releases the old table.
TEST(PrefixCipher, ANewDomainBuildsANewTable) {
    TestContext tc;
    Domain domain{300};
    PrefixObject p(tc.ctx(), &domain);
    ASSERT_EQ(p.status(), 0);
    ASSERT_EQ(p.setKey(kKey128), 0);
    for (std::uint32_t largest : {300u, 70000u, 300u}) {
        domain.largest = largest;
        const Table enc = invert(modelDecryptTable(kKey128, largest));
        const std::uint32_t t = modelOffset(kKey128, {}, largest);
        std::uint32_t y = 0;
        ASSERT_EQ(p.run(true, 299, &y), 0);
        EXPECT_EQ(y, enc[(enc[299] + t) % (largest + 1)]);
    }
}

// ---------------------------------------------------------------------------
// N1's fixture.

std::uint32_t toU32(const std::string &s) { return static_cast<std::uint32_t>(std::stoul(s)); }

Bytes tableBytes(const std::uint32_t *table, std::uint32_t count) {
    Bytes out;
    for (std::uint32_t i = 0; i < count; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(table[i] >> shift));
    return out;
}

bool fixturePresent() {
    std::ifstream probe(std::string(QBR_TEST_DATA_DIR) + "/fpe/prefix_vectors.txt");
    return probe.good();
}

TEST(PrefixFixture, AgreesWithTheIndependentModel) {
    if (!fixturePresent())
        GTEST_SKIP() << "tests/data/fpe/prefix_vectors.txt not in place yet";
    TestContext tc;
    ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1)), 0);
    // Objects of the same key and M share their tables through the cache;
    // the table lines' builds are kept per (table key, M).
    ASSERT_EQ(loadCache(tc.ctx()), 0);
    ZkMemoryCtx *memory = tc.ctx()->memory;
    std::map<std::pair<Bytes, std::uint32_t>, std::pair<Table, Table>> built;
    std::size_t counted[4] = {};
    for (const auto &line : readDataFile("fpe/prefix_vectors.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 4u);
        const std::uint32_t variant = toU32(f[1]);
        const Bytes key = fromHex(f[2]);
        if (f[0] == "case") {
            ASSERT_EQ(f.size(), 8u);
            const Bytes tweak = f[3] == "-" ? Bytes{} : fromHex(f[3]);
            Domain domain{toU32(f[4])};
            EXPECT_EQ(modelOffset(key, tweak, domain.largest), toU32(f[5]));
            PrefixObject p(tc.ctx(), &domain, tweak, variant);
            ASSERT_EQ(p.status(), 0);
            ASSERT_EQ(p.setKey(key), 0);
            std::uint32_t y = 0, x = 0;
            ASSERT_EQ(p.run(true, toU32(f[6]), &y), 0);
            EXPECT_EQ(y, toU32(f[7]));
            ASSERT_EQ(p.run(false, toU32(f[7]), &x), 0);
            EXPECT_EQ(x, toU32(f[6]));
            ++counted[0];
            continue;
        }
        const std::uint32_t largest = toU32(f[3]);
        const Bytes tableKey = modelTableKey(key, largest, variant);
        auto found = built.find({tableKey, largest});
        if (found == built.end()) {
            std::uint32_t *dec = nullptr, *enc = nullptr;
            ASSERT_EQ(CorxBuildPrefixDecryptTable(memory, tableKey.data(),
                                                  static_cast<std::uint32_t>(tableKey.size()), largest, &dec),
                      0);
            ASSERT_EQ(CorxBuildPrefixEncryptTableRealloc(tc.ctx(), largest, dec, &enc), 0);
            found = built.emplace(std::make_pair(tableKey, largest),
                                  std::make_pair(Table(enc, enc + largest + 1), Table(dec, dec + largest + 1)))
                        .first;
            qbr::tableFree(memory, dec);
            qbr::tableFree(memory, enc);
        }
        const Table &enc = found->second.first;
        const Table &dec = found->second.second;
        if (f[0] == "table") {
            ASSERT_EQ(f.size(), 7u);
            EXPECT_EQ(tableKey, fromHex(f[4]));
            EXPECT_EQ(sha256(tableBytes(enc.data(), largest + 1)), fromHex(f[5]));
            EXPECT_EQ(sha256(tableBytes(dec.data(), largest + 1)), fromHex(f[6]));
            ++counted[1];
        } else if (f[0] == "pi") {
            const std::uint32_t start = toU32(f[4]);
            for (std::size_t i = 5; i < f.size(); ++i)
                EXPECT_EQ(enc.at(start + (i - 5)), toU32(f[i])) << "pi(" << start + (i - 5) << ")";
            ++counted[2];
        } else if (f[0] == "tie") {
            ASSERT_EQ(f.size(), 8u);
            EXPECT_EQ(enc.at(toU32(f[4])), toU32(f[6]));
            EXPECT_EQ(enc.at(toU32(f[5])), toU32(f[7]));
            ++counted[3];
        } else {
            ADD_FAILURE() << "unknown line kind " << f[0];
        }
    }
    EXPECT_GT(counted[0], 0u);
    EXPECT_GT(counted[1] + counted[2], 0u);
}

// ---------------------------------------------------------------------------
// Bit lengths.

struct BitsCase {
    std::uint32_t largest;
    bool allBits;
    int status;
};

TEST(PrefixCipher, BitLengthEdges) {
    const BitsCase cases[] = {
        {127, false, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
        {127, true, 0},
        {1, false, ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT},
        {1, true, 0},
        {128, false, 0},
        {255, false, 0},
        {(1u << 20) - 1, false, 0},
        {(1u << 20) - 1, true, 0},
        {1u << 20, false, ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG},
        {1u << 20, true, ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG},
        {(1u << 21) - 1, true, ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG},
    };
    for (const BitsCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.largest << (c.allBits ? " all bits" : ""));
        TestContext tc;
        if (c.allBits) {
            ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamFPEAllBitsizes, reinterpret_cast<void *>(1)), 0);
        }
        Domain domain{c.largest};
        PrefixObject p(tc.ctx(), &domain, kTweak);
        ASSERT_EQ(p.status(), 0);
        ASSERT_EQ(p.setKey(kKey128), 0);
        std::uint32_t y = 0, x = 0;
        EXPECT_EQ(p.run(true, c.largest, &y), c.status);
        if (c.status == 0) {
            EXPECT_LE(y, c.largest);
            ASSERT_EQ(p.run(false, y, &x), 0);
            EXPECT_EQ(x, c.largest);
        }
    }
}

// ---------------------------------------------------------------------------
// Errors.

TEST(PrefixCipher, CreationErrors) {
    TestContext tc;
    Domain domain{1000};
    const unsigned char tweak8[8] = {};
    struct Row {
        const char *what;
        ZkPrefixCipherInfo info;
        int status;
    } rows[] = {
        {"no block cipher", {nullptr, nullptr, ZkFPEPackingBinary, &domain, nullptr, 0, 0}, 13},
        {"no packer", {ZkAlgorithmImplAES, nullptr, nullptr, &domain, nullptr, 0, 0}, 13},
        {"variant 2", {ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, &domain, nullptr, 0, 2}, 13},
        {"tweak of 8", {ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, &domain, tweak8, 8, 0}, 13},
        {"DES inside", {ZkAlgorithmImplDES, nullptr, ZkFPEPackingBinary, &domain, nullptr, 0, 0}, 13},
        {"tweak length without tweak", {ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, &domain, nullptr, 8, 0}, 0},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplPrefixCipher, &row.info, &object), row.status);
        ZkDestroyAlgorithmObject(&object);
    }
    ZkAlgorithmObject *object = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplPrefixCipher, nullptr, &object), 13);
    ZkDestroyAlgorithmObject(&object);
    EXPECT_EQ(ZkAlgorithmImplPrefixCipher(nullptr, nullptr, 561), ZK_ERROR_INVALID_TYPE);

    // A second set-up of a built object.
    PrefixObject p(tc.ctx(), &domain);
    ASSERT_EQ(p.status(), 0);
    ZkAlgorithmObject *built = p.object();
    ZkPrefixCipherInfo info{ZkAlgorithmImplAES, nullptr, ZkFPEPackingBinary, &domain, nullptr, 0, 0};
    EXPECT_EQ(ZkAlgorithmImplPrefixCipher(&built, &info, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(built->subtype, ZK_CIPHER_SUBTYPE_PREFIX);
    EXPECT_EQ(built->variant, 0x92);
}

TEST(PrefixCipher, PerValueErrors) {
    TestContext tc;
    Domain domain{1000};
    PrefixObject p(tc.ctx(), &domain);
    ASSERT_EQ(p.status(), 0);
    ASSERT_EQ(p.setKey(kKey128), 0);
    std::uint32_t y = 0;
    EXPECT_EQ(p.run(true, 1001, &y), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(p.run(false, 0xFFFFFFFFu, &y), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(p.run(true, 1000, &y), 0); // a failure leaves the object usable

    // Update is not a whole value for this cipher.
    unsigned char in[4] = {0, 0, 0, 1}, out[8];
    ZkU32 length = 0;
    ASSERT_EQ(p.run(true, 0, &y), 0);
    EXPECT_EQ(ZkEncryptUpdate(p.object(), nullptr, in, 4, out, sizeof out, &length), ZK_ERROR_INVALID_CALL_ORDER);
}

// Variant 1 needs the key bytes at Init; variant 0 hands a wrong key on to AES.
TEST(PrefixCipher, KeysWithoutAesBytes) {
    for (std::uint32_t variant : {0u, 1u}) {
        SCOPED_TRACE(variant);
        TestContext tc;
        Domain domain{1000};
        PrefixObject p(tc.ctx(), &domain, {}, variant);
        ASSERT_EQ(p.status(), 0);
        ZkKeyObject *des = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &des), 0);
        Bytes desKey = fromHex("0123456789abcdef");
        ZkItem item{desKey.data(), 8};
        ASSERT_EQ(ZkSetKeyParam(des, ZkKeyParamDES, &item), 0);
        const int status = ZkEncryptInit(p.object(), des);
        if (variant == 1)
            EXPECT_EQ(status, ZK_ERROR_INVALID_KEY_OBJ);
        else
            EXPECT_NE(status, 0);
        ZkDestroyKeyObject(&des);
    }
}

// ---------------------------------------------------------------------------
// The cache.

CorxPrefixCacheElement *elementOf(const PrefixObject &p) { return p.own()->record.element; }

TEST(PrefixCache, ObjectsWithTheSameKeyAndDomainShareOneSet) {
    TestContext tc;
    ASSERT_EQ(loadCache(tc.ctx()), 0);
    Domain domain{1000};
    Domain other{2000};
    PrefixObject a(tc.ctx(), &domain), b(tc.ctx(), &domain, kTweak), c(tc.ctx(), &other);
    for (PrefixObject *p : {&a, &b, &c}) {
        ASSERT_EQ(p->setKey(kKey128), 0);
        std::uint32_t y = 0;
        ASSERT_EQ(p->run(true, 7, &y), 0);
    }
    ASSERT_NE(elementOf(a), nullptr);
    EXPECT_EQ(elementOf(a), elementOf(b));
    EXPECT_NE(elementOf(a), elementOf(c));
    EXPECT_EQ(elementOf(a)->referenceCount, 2u);
    EXPECT_EQ(elementOf(c)->referenceCount, 1u);
    EXPECT_EQ(elementOf(a)->decryptTable, a.own()->record.decryptTable);
    EXPECT_EQ(a.own()->ownDecrypt, nullptr);
    EXPECT_EQ(listedCount(tc.ctx()), 2u);
    // The cache keeps a fingerprint, not the key.
    EXPECT_EQ(std::search(reinterpret_cast<const unsigned char *>(elementOf(a)),
                          reinterpret_cast<const unsigned char *>(elementOf(a) + 1), kKey128.begin(), kKey128.end()),
              reinterpret_cast<const unsigned char *>(elementOf(a) + 1));
}

TEST(PrefixCache, DeleteWhileHeldFreesAtTheLastRelease) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ASSERT_EQ(loadCache(tc.ctx()), 0);
        Domain domain{1000};
        auto a = std::make_unique<PrefixObject>(tc.ctx(), &domain);
        auto b = std::make_unique<PrefixObject>(tc.ctx(), &domain);
        std::uint32_t ya = 0, yb = 0;
        for (PrefixObject *p : {a.get(), b.get()})
            ASSERT_EQ(p->setKey(kKey128), 0);
        ASSERT_EQ(a->run(true, 5, &ya), 0);
        ASSERT_EQ(b->run(true, 5, &yb), 0);
        CorxPrefixCacheElement *shared = elementOf(*a);
        ASSERT_EQ(shared->referenceCount, 2u);
        CorxLocalPrefixCacheCtx *store = shared->owner;
        ASSERT_EQ(store->elementCount, 1u);

        EXPECT_EQ(ZkDeletePrefixCacheElement(tc.ctx(), 1), ZK_ERROR_NO_ELEMENT_AT_INDEX);
        ASSERT_EQ(ZkDeletePrefixCacheElement(tc.ctx(), 0), 0);
        EXPECT_EQ(listedCount(tc.ctx()), 0u);
        EXPECT_EQ(shared->removed, 1u);
        EXPECT_EQ(store->elementCount, 1u); // still held: not freed
        EXPECT_EQ(ZkDeletePrefixCacheElement(tc.ctx(), 0), ZK_ERROR_NO_ELEMENT_AT_INDEX);

        // Both objects still run on the delisted set.
        std::uint32_t again = 0;
        ASSERT_EQ(b->run(true, 5, &again), 0);
        EXPECT_EQ(again, ya);
        a.reset();
        EXPECT_EQ(shared->referenceCount, 1u);
        // The third object builds a new set, not the delisted one.
        PrefixObject c(tc.ctx(), &domain);
        ASSERT_EQ(c.setKey(kKey128), 0);
        ASSERT_EQ(c.run(true, 5, &again), 0);
        EXPECT_EQ(again, ya);
        EXPECT_NE(elementOf(c), shared);
        EXPECT_EQ(listedCount(tc.ctx()), 1u);
        EXPECT_EQ(store->elementCount, 2u);
        b.reset();
        // The delisted set goes with its last release.
        EXPECT_EQ(store->elementCount, 1u);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

TEST(PrefixCache, DestroyedWhileReferencedGoesWithTheLastRelease) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ASSERT_EQ(loadCache(tc.ctx()), 0);
        Domain domain{5000};
        auto p = std::make_unique<PrefixObject>(tc.ctx(), &domain, kTweak);
        ASSERT_EQ(p->setKey(kKey128), 0);
        std::uint32_t y = 0, x = 0;
        ASSERT_EQ(p->run(false, 17, &x), 0); // decrypt first: no encrypt table yet
        // Unloading destroys the cache object; its set lives on.
        ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamPrefixCacheCtx, nullptr), 0);
        CorxPrefixCacheElement *element = elementOf(*p);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->owner->closed, 1u);
        EXPECT_EQ(element->removed, 1u);
        ASSERT_EQ(p->run(true, x, &y), 0); // the encrypt table is built late
        EXPECT_EQ(y, 17u);
        const long held = countingMemory().live.load();
        p.reset();
        EXPECT_LT(countingMemory().live.load(), held);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

TEST(PrefixCache, DestroyedWithUnreferencedSetsFreesThem) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ASSERT_EQ(loadCache(tc.ctx()), 0);
        for (std::uint32_t largest : {300u, 400u}) {
            Domain domain{largest};
            PrefixObject p(tc.ctx(), &domain);
            ASSERT_EQ(p.setKey(kKey128), 0);
            std::uint32_t y = 0;
            ASSERT_EQ(p.run(true, 3, &y), 0);
        }
        EXPECT_EQ(listedCount(tc.ctx()), 2u);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

// Every allocation of a first value's path failing in turn: the status is
// 3, the next try starts over and finally gives the model's answer, and
// nothing leaks.
TEST(PrefixCache, AllocationFailuresLeaveNothingBehind) {
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache);
        countingMemory().reset();
        const long before = countingMemory().live.load();
        {
            TestContext tc(true, countingMemoryImpl);
            if (cache) {
                ASSERT_EQ(loadCache(tc.ctx()), 0);
            }
            Domain domain{1000};
            PrefixObject p(tc.ctx(), &domain, kTweak, 1);
            ASSERT_EQ(p.setKey(kKey128), 0);
            const Table enc = invert(modelDecryptTable(modelTableKey(kKey128, 1000, 1), 1000));
            const std::uint32_t expected = enc[(enc[9] + modelOffset(kKey128, kTweak, 1000)) % 1001];
            for (long step = 1;; ++step) {
                SCOPED_TRACE(step);
                ASSERT_LT(step, 200);
                std::uint32_t y = 0;
                countingMemory().failAt = countingMemory().mallocCalls + step;
                const int status = p.run(true, 9, &y);
                countingMemory().failAt = -1;
                if (status == 0) {
                    EXPECT_EQ(y, expected);
                    break;
                }
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
            }
        }
        EXPECT_EQ(countingMemory().live.load(), before);
    }
}

TEST(PrefixCache, AcquireAndDeleteErrors) {
    TestContext tc;
    ZkPrefixCacheCtx *cache = nullptr;
    ASSERT_EQ(ZkCreatePrefixCacheCtx(tc.ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
    CorxPrefixCacheElement *element = nullptr;
    EXPECT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, nullptr, 16, 255, &element), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey128.data(), 0, 255, &element), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey128.data(), 16, 0, &element), ZK_ERROR_INVALID_INPUT);
    // A key AES refuses: the new set goes again, nothing is returned.
    EXPECT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey128.data(), 15, 255, &element), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(cache->listed.load(), 0u);
    EXPECT_EQ(cache->local->elementCount, 0u);
    EXPECT_EQ(CorxDeletePrefixCacheEntry(cache, nullptr, 0), ZK_ERROR_NO_ELEMENT_AT_INDEX);
    EXPECT_EQ(CorxReleasePrefixCacheEntry(nullptr, nullptr, nullptr), 0);

    // Same key, other M; other key, same M; key length counts.
    CorxPrefixCacheElement *e[4] = {};
    ASSERT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey256.data(), 16, 255, &e[0]), 0);
    ASSERT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey256.data(), 16, 256, &e[1]), 0);
    ASSERT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey256.data(), 32, 255, &e[2]), 0);
    ASSERT_EQ(CorxAcquirePrefixCacheEntry(cache, nullptr, kKey256.data(), 16, 255, &e[3]), 0);
    EXPECT_EQ(e[0], e[3]);
    EXPECT_NE(e[0], e[1]);
    EXPECT_NE(e[0], e[2]);
    EXPECT_EQ(cache->listed.load(), 3u);
    // Delete by index counts from the head: the second set goes now
    // (referenced: later).
    ASSERT_EQ(CorxDeletePrefixCacheEntry(cache, nullptr, 1), 0);
    EXPECT_EQ(cache->local->first, e[0]);
    EXPECT_EQ(cache->local->first->next, e[2]);
    EXPECT_EQ(cache->local->elementCount, 3u);
    ASSERT_EQ(CorxReleasePrefixCacheEntry(e[1], nullptr, nullptr), 0);
    EXPECT_EQ(cache->local->elementCount, 2u);
    for (CorxPrefixCacheElement *held : {e[0], e[2], e[3]})
        ASSERT_EQ(CorxReleasePrefixCacheEntry(held, nullptr, nullptr), 0);
    EXPECT_EQ(e[0]->referenceCount, 0u);
    EXPECT_EQ(cache->listed.load(), 2u); // unreferenced sets stay listed

    // An element handed with another cache is refused: both listed counts
    // stay right.
    ZkPrefixCacheCtx *other = nullptr;
    ASSERT_EQ(ZkCreatePrefixCacheCtx(tc.ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &other), 0);
    EXPECT_EQ(CorxDeletePrefixCacheEntry(other, e[0], 0), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(e[0]->removed, 0u);
    EXPECT_EQ(cache->listed.load(), 2u);
    EXPECT_EQ(other->listed.load(), 0u);
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&other), 0);
    EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
}

// A basic cache works from its creation, before any cipher has touched it:
// the library-context calls and the slots it installed, delete while held
// and the set freed at its last release.
TEST(PrefixCache, AFreshCacheServesThroughItsOwnSlots) {
    countingMemory().reset();
    const long before = countingMemory().live.load();
    {
        TestContext tc(true, countingMemoryImpl);
        ASSERT_EQ(loadCache(tc.ctx()), 0);
        auto *cache = static_cast<ZkPrefixCacheCtx *>(
            CorxGetLibCtxInfo(tc.ctx(), qbr::infoKey(qbr::InfoKey::PrefixCacheCtx)));
        ASSERT_NE(cache, nullptr);
        ASSERT_NE(cache->acquire, nullptr);
        ASSERT_NE(cache->release, nullptr);
        // Nothing listed yet: the delete slot answers for an empty list.
        EXPECT_EQ(ZkDeletePrefixCacheElement(tc.ctx(), 0), ZK_ERROR_NO_ELEMENT_AT_INDEX);

        const long empty = countingMemory().live.load();
        CorxPrefixCacheElement *element = nullptr;
        ASSERT_EQ(cache->acquire(cache, nullptr, kKey192.data(), 24, 777, &element), 0);
        ASSERT_NE(element, nullptr);
        const Table model = modelDecryptTable(kKey192, 777);
        EXPECT_TRUE(std::equal(model.begin(), model.end(), element->decryptTable));
        EXPECT_EQ(listedCount(tc.ctx()), 1u);

        // Deleted while held: delisted now, still whole, freed at the release.
        ASSERT_EQ(ZkDeletePrefixCacheElement(tc.ctx(), 0), 0);
        EXPECT_EQ(listedCount(tc.ctx()), 0u);
        EXPECT_EQ(element->removed, 1u);
        ASSERT_EQ(CorxBuildPrefixCacheEncryptTable(tc.ctx(), element), 0);
        const Table inverse = invert(model);
        EXPECT_TRUE(std::equal(inverse.begin(), inverse.end(), element->encryptTable));
        EXPECT_GT(countingMemory().live.load(), empty);
        ASSERT_EQ(cache->release(element, nullptr, nullptr), 0);
        EXPECT_EQ(countingMemory().live.load(), empty);
        EXPECT_EQ(cache->local->elementCount, 0u);
    }
    EXPECT_EQ(countingMemory().live.load(), before);
}

// Destroying a cache: every listed set nobody uses goes at once, a set in
// use goes with its last release and takes the store (and the store's
// reference on the context) with it.  No cipher is involved.
struct DestroyCase {
    const char *what;
    std::uint32_t idle;      // sets listed and released before the destroy
    std::uint32_t held;      // sets still held at the destroy
    bool deleteHeldFirst;    // the held sets already delisted by index
};

TEST(PrefixCache, DestroyFreesWhatNobodyUsesAndTheRestAtTheLastRelease) {
    const DestroyCase cases[] = {
        {"empty", 0, 0, false},
        {"idle sets only", 3, 0, false},
        {"one held", 0, 1, false},
        {"idle and held", 2, 2, false},
        {"held and already delisted", 1, 2, true},
    };
    for (const DestroyCase &c : cases) {
        SCOPED_TRACE(c.what);
        countingMemory().reset();
        const long before = countingMemory().live.load();
        {
            TestContext tc(true, countingMemoryImpl);
            const long baseline = countingMemory().live.load();
            const ZkU32 ctxRefs = qbr::header(tc.ctx())->refCount;
            ZkPrefixCacheCtx *cache = nullptr;
            ASSERT_EQ(ZkCreatePrefixCacheCtx(tc.ctx(), ZkPrefixCacheCtxImplBasic, nullptr, &cache), 0);
            std::vector<CorxPrefixCacheElement *> held;
            for (std::uint32_t i = 0; i < c.idle + c.held; ++i) {
                CorxPrefixCacheElement *element = nullptr;
                ASSERT_EQ(cache->acquire(cache, nullptr, kKey128.data(), 16, 300 + i, &element), 0);
                if (i < c.idle) {
                    ASSERT_EQ(cache->release(element, nullptr, nullptr), 0);
                } else {
                    held.push_back(element);
                }
            }
            for (std::uint32_t i = 0; c.deleteHeldFirst && i < c.held; ++i) {
                ASSERT_EQ(cache->deleteEntry(cache, nullptr, c.idle), 0);
            }
            EXPECT_EQ(cache->local->elementCount, c.idle + c.held);

            EXPECT_EQ(ZkDestroyPrefixCacheCtx(&cache), 0);
            if (held.empty()) {
                EXPECT_EQ(countingMemory().live.load(), baseline);
                EXPECT_EQ(qbr::header(tc.ctx())->refCount, ctxRefs);
            }
            for (CorxPrefixCacheElement *element : held) {
                // Whole and usable after the destroy, the encrypt table too.
                EXPECT_EQ(element->removed, 1u);
                EXPECT_EQ(element->owner->closed, 1u);
                EXPECT_EQ(element->owner->elementCount, c.held);
                ASSERT_EQ(CorxBuildPrefixCacheEncryptTable(tc.ctx(), element), 0);
                const Table model = modelDecryptTable(kKey128, element->largest);
                EXPECT_TRUE(std::equal(model.begin(), model.end(), element->decryptTable));
            }
            for (std::size_t i = 0; i < held.size(); ++i) {
                EXPECT_GT(countingMemory().live.load(), baseline);
                ASSERT_EQ(CorxReleasePrefixCacheEntry(held[i], nullptr, nullptr), 0);
            }
            EXPECT_EQ(countingMemory().live.load(), baseline);
            EXPECT_EQ(qbr::header(tc.ctx())->refCount, ctxRefs);
        }
        EXPECT_EQ(countingMemory().live.load(), before);
    }
}

} // namespace
} // namespace prefix_test
