// Tests of the IBE private key of an identity (ZkObtainPrivateKeysAndCert,
// ZkDownloadIBEPrivateKeyAndCert, CorxDeleteKeysAndCert) offline: the local
// test transport derives keys from the master secrets tools/make-ksinfo
// wrote.  Shown: the mode table (tests/data/privkeys/obtain_modes.txt), a
// key fetched once and then read from the file store by a second library
// context, the key decrypting what its public key encrypts, 566 deleting
// the stored keys, the argument refusals (signing keys: 2), and allocation
// failure at every step leaving nothing behind.  With an IBE cache loaded,
// the key's cache element is stored beside it (byte for byte what the cache
// exports) and loaded by a second library context from the file store; a
// failing element store fails the call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_ibe_derive.h"
#include "qbr-core/ibe/api/ibecache_entries.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "unit/ibe_derive_support.h"

#include <algorithm>
#include <set>
#include <filesystem>
#include <fstream>
#include <cstring>

namespace privkeys_test {
namespace {

using namespace qbr::test::localtest;
using qbr::test::DataLine;
using qbr::test::readDataFile;

// An e-mail identity decoded from its DER (tests/data/ibe_server, a BF
// identity of district acme#1), or with another address.
struct BfIdentity {
    ZkIdentityObject *id = nullptr;
    int status = 0;
    explicit BfIdentity(ZkLibCtx *ctx, const char *address = "alice@example.com") {
        std::vector<unsigned char> der = qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/ibe_server/id_email.der");
        const std::string original = "alice@example.com";
        auto at = std::search(der.begin(), der.end(), original.begin(), original.end());
        if (at != der.end() && std::strlen(address) == original.size())
            std::copy(address, address + original.size(), at);
        ZkIdentitySchemaDecode decoders[1] = {ZkIdentitySchemaDecode822Email};
        status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id);
        if (status == 0)
            status = ZkDecodeIdentity(der.data(), ZkU32(der.size()), decoders, 1, nullptr, id);
    }
    ~BfIdentity() { ZkDestroyIdentityObject(&id); }
};

// The key server of the tests: derives BF private keys from the master
// secret of the model district p512q160 (tests/data/tate/bf_params.txt).
ZkParameterObject *gMaster = nullptr;
int issuingSlot(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *certRequest,
                ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
    if (certRequest != nullptr || cert != nullptr || key == nullptr)
        return ZK_ERROR_UNIMPLEMENTED;
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

// An empty key object with a multiple-precision context, gone with the scope.
struct Key {
    ZkKeyObject *k = nullptr;
    ZkMpIntCtx *mp = nullptr;
    explicit Key(ZkLibCtx *ctx) {
        if (ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0)
            ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &k);
    }
    ~Key() {
        ZkDestroyKeyObject(&k);
        ZkDestroyMpIntCtx(&mp);
    }
    // The private point's octets, or empty.
    std::vector<unsigned char> point() const {
        void *view = nullptr;
        if (ZkGetKeyParam(k, ZkKeyParamBFType1IBEPrivate, &view) != 0 || view == nullptr)
            return {};
        const auto *info = static_cast<const ZkIBEPrivateKeyInfo *>(view);
        std::vector<unsigned char> out(info->point1.x.data, info->point1.x.data + info->point1.x.len);
        out.insert(out.end(), info->point1.y.data, info->point1.y.data + info->point1.y.len);
        return out;
    }
};

struct Storage {
    ZkStorageCtx *s = nullptr;
    Storage(ZkLibCtx *ctx, const std::string &directory = {}) {
        if (ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &s) != 0)
            return;
        if (directory.empty()) {
            ZkAddStorageProvider(s, ZkStorageMemory, nullptr);
        } else {
            ZkStorageFileInfo info{nullptr, directory.c_str(), nullptr};
            ZkAddStorageProvider(s, ZkStorageFile, &info);
        }
    }
    ~Storage() { ZkDestroyStorageCtx(&s); }
};

ZkU32 statistic(ZkLibCtx *ctx, ZkU32 index) {
    ZkU32 value = 0;
    ZkGetStatistic(ctx, index, &value);
    return value;
}

ZkU32 storedCount(ZkLibCtx *ctx, ZkStorageCtx *storage, ZkTransportCtx *transport, ZkIdentityObject *identity) {
    ZkU32 count = 0;
    ZkGetEntryCountAuthenticated(ctx, storage, transport, ZK_STORAGE_ENTRY_IBE_PRIVATE_KEY, identity, &count);
    return count;
}

// The key decrypts a message its identity's public key encrypts (BF).
void expectDecrypts(ZkLibCtx *ctx, ZkKeyObject *key) {
    void *view = nullptr;
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamBFType1IBEPrivate, &view), 0);
    const auto *priv = static_cast<const ZkIBEPrivateKeyInfo *>(view);
    ZkKeyObject *pub = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, key->mpCtx, &pub), 0);
    ZkIBEPublicKeyInfo info{priv->params, priv->identity};
    ASSERT_EQ(ZkSetKeyParam(pub, ZkKeyParamBFType1IBEPublic, &info), 0);
    ZkAlgorithmObject *bf = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBFType1IBE, nullptr, &bf), 0);
    const std::vector<unsigned char> message{'c', 'o', 'n', 't', 'e', 'n', 't', ' ', 'k', 'e', 'y', '!', 1, 2, 3, 4};
    ZkU32 needed = 0;
    ASSERT_EQ(ZkEncryptInit(bf, pub), 0);
    ASSERT_EQ(ZkEncryptFinal(bf, nullptr, message.data(), 16, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    std::vector<unsigned char> ciphertext(needed), plain(needed);
    ASSERT_EQ(ZkEncryptFinal(bf, nullptr, message.data(), 16, ciphertext.data(), needed, &needed), 0);
    ciphertext.resize(needed);
    ZkU32 got = 0;
    ASSERT_EQ(ZkDecryptInit(bf, key), 0);
    ASSERT_EQ(ZkDecryptFinal(bf, nullptr, ciphertext.data(), needed, plain.data(), ZkU32(plain.size()), &got), 0);
    plain.resize(got);
    EXPECT_EQ(plain, message);
    ZkDestroyAlgorithmObject(&bf);
    ZkDestroyKeyObject(&pub);
}

// A client policy with the key refresh interval and hard expiration given.
struct Policy {
    ZkPolicyCtx *p = nullptr;
    Policy(ZkLibCtx *ctx, int refresh, int hard) {
        const std::string xml = "<clientPolicy version=\"1\"><keyRefresh reauthIntervalSecs=\"" +
                                std::to_string(refresh) + "\" hardExpirationSecs=\"" + std::to_string(hard) +
                                "\"/></clientPolicy>";
        EXPECT_EQ(ZkCreatePolicyCtx(ctx, ZkPolicyImplXmlBuffer, const_cast<char *>(xml.c_str()), &p), 0);
    }
    ~Policy() { ZkDestroyPolicyCtx(&p); }
};

int failingSlot(ZkTransportCtx *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, void *, ZkCertObject *,
                ZkKeyObject *, std::uint32_t) {
    return ZK_ERROR_GENERAL;
}
int denyingSlot(ZkTransportCtx *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, void *, ZkCertObject *,
                ZkKeyObject *, std::uint32_t) {
    return ZK_ERROR_AUTHORIZATION_DENIED;
}

// An IBE cache loaded into a library context (the context keeps its own
// reference).
struct LoadedCache {
    int status = 0;
    explicit LoadedCache(ZkLibCtx *ctx) {
        ZkIBECacheCtx *cache = nullptr;
        status = ZkCreateIBECacheCtx(ctx, ZkIBECacheCtxImplBasic, nullptr, &cache);
        if (status == 0)
            status = ZkSetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, cache);
        ZkDestroyIBECacheCtx(&cache);
    }
};

// Every portable element of the context's IBE cache.
std::vector<std::vector<unsigned char>> cacheElements(ZkLibCtx *ctx) {
    std::vector<std::vector<unsigned char>> out;
    ZkU32 count = 0;
    if (ZkGetIBECacheElementCount(ctx, &count) != 0)
        return out;
    for (ZkU32 i = 0; i < count; ++i) {
        ZkU32 length = 0;
        if (ZkGetIBECacheElement(ctx, i, nullptr, 0, &length) != ZK_ERROR_BUFFER_TOO_SMALL)
            return {};
        std::vector<unsigned char> element(length);
        if (ZkGetIBECacheElement(ctx, i, element.data(), length, &length) != 0)
            return {};
        element.resize(length);
        out.push_back(element);
    }
    return out;
}

// The files under directory whose path holds part, read whole.
std::vector<std::vector<unsigned char>> filesUnder(const std::string &directory, const std::string &part) {
    std::vector<std::vector<unsigned char>> out;
    std::error_code error;
    for (const auto &item : std::filesystem::recursive_directory_iterator(directory, error))
        if (item.is_regular_file() && item.path().string().find(part) != std::string::npos)
            out.push_back(qbr::test::readFile(item.path().string()));
    return out;
}

class PrivKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed";
        const ibederive::BfDistrict district = ibederive::bfDistrict("p512q160");
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &gMaster), 0);
        ZkBFType1IBEParamsInfo info = district.info();
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEParams, &info), 0) << trail();
        ZkItem secret{const_cast<unsigned char *>(district.secret.data()), ZkU32(district.secret.size())};
        ASSERT_EQ(ZkSetParameterParam(gMaster, ZkParameterParamBFType1IBEMasterSecret, &secret), 0) << trail();
    }
    void TearDown() override {
        ZkDestroyParameterObject(&gMaster);
        ZkDestroyMpIntCtx(&mp_);
    }
    ZkMpIntCtx *mp_ = nullptr;
    // The recorded failure, innermost first, for a failure message.
    std::string trail() const {
        std::string text;
        for (const auto &e : local.tc().lastEntries())
            text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                    std::to_string(e.status) + (e.description ? std::string(" (") + e.description + ")" : "") + "\n";
        return text;
    }
    // Credentials (stored keys are bound to them) and the tests' key server.
    static void credentials(ZkTransportCtx *t) {
        ZkUserPassInfo pair{"tester", "local secret"};
        ZkSetTransportParam(t, ZkTransportParamUserPass, &pair);
        t->DownloadKeyAndCert = issuingSlot;
    }
    LocalContext local;
    ZkLibCtx *ctx() const { return local.ctx(); }
    ZkDerCoder keyCoders_[1] = {ZkDerCoderBFType1IBEPrivateKey};
};

TEST_F(PrivKeys, ModeTable) {
    const std::vector<DataLine> rows = readDataFile("privkeys/obtain_modes.txt");
    ASSERT_FALSE(rows.empty());
    for (const DataLine &row : rows) {
        ASSERT_EQ(row.fields.size(), 7u) << "obtain_modes.txt line " << row.lineNumber;
        SCOPED_TRACE("obtain_modes.txt line " + std::to_string(row.lineNumber));
        const ZkU32 flags = ZkU32(std::stoul(row.fields[0], nullptr, 16));
        const bool withStorage = row.fields[1] == "1", withTransport = row.fields[2] == "1";
        const bool storedBefore = row.fields[3] == "1";
        const int want = std::stoi(row.fields[4]);
        const ZkU32 downloads = ZkU32(std::stoul(row.fields[5]));
        const bool storedAfter = row.fields[6] == "1";
        Transport transport(ctx(), generatedDir());
        ASSERT_EQ(transport.status, 0);
        credentials(transport.t);
        Storage storage(ctx());
        BfIdentity identity(ctx());
        ASSERT_EQ(identity.status, 0);
        if (storedBefore) {
            Key first(ctx());
            ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr,
                                                 nullptr, first.k),
                      0);
        }
        ASSERT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), storedBefore ? 1u : 0u);
        const ZkU32 before = statistic(ctx(), ZK_STAT_KEY_DOWNLOADED);
        Key key(ctx());
        const int status = ZkObtainPrivateKeysAndCert(identity.id, nullptr, flags, nullptr,
                                                      withStorage ? storage.s : nullptr,
                                                      withTransport ? transport.t : nullptr, nullptr, nullptr, key.k);
        EXPECT_EQ(status, want) << trail();
        EXPECT_EQ(statistic(ctx(), ZK_STAT_KEY_DOWNLOADED) - before, downloads);
        EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), storedAfter ? 1u : 0u);
        if (want == 0)
            expectDecrypts(ctx(), key.k);
        else
            EXPECT_EQ(key.k->typeWord, 0u) << "a failed call leaves the key empty";
    }
}

TEST_F(PrivKeys, FetchedOnceThenFromTheFileStoreOfAnotherContext) {
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    std::vector<unsigned char> firstPoint;
    {
        Transport transport(ctx(), generatedDir());
        credentials(transport.t);
        Storage storage(ctx(), home.file("store"));
        BfIdentity identity(ctx());
        const ZkU32 before = statistic(ctx(), ZK_STAT_KEY_DOWNLOADED);
        for (int round = 0; round < 2; ++round) {
            Key key(ctx());
            ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr,
                                                 nullptr, key.k),
                      0);
            expectDecrypts(ctx(), key.k);
            if (round == 0)
                firstPoint = key.point();
            else
                EXPECT_EQ(key.point(), firstPoint);
        }
        EXPECT_EQ(statistic(ctx(), ZK_STAT_KEY_DOWNLOADED) - before, 1u);
    }
    // A second library context, whose transport could not issue the key
    // (its slot fails), reads it from the same store.
    LocalContext other;
    Transport transport(other.ctx(), generatedDir());
    credentials(transport.t);
    transport.t->DownloadKeyAndCert = failingSlot;
    Storage storage(other.ctx(), home.file("store"));
    BfIdentity identity(other.ctx());
    Key key(other.ctx());
    ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr,
                                         key.k),
              0);
    EXPECT_EQ(key.point(), firstPoint);
    expectDecrypts(other.ctx(), key.k);
}

// With an IBE cache in the library context, the key is stored back with the
// cache element of its parameters (a type-8 entry): the file holds exactly
// the element the cache exports, and a second library context, its cache
// empty and its key server failing, reads both the key and the element from
// the file store.
TEST_F(PrivKeys, CacheElementStoredWithTheKeyAndReadByAnotherContext) {
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    std::vector<std::vector<unsigned char>> exported;
    std::vector<unsigned char> firstPoint;
    {
        Transport transport(ctx(), generatedDir());
        credentials(transport.t);
        Storage storage(ctx(), home.file("store"));
        BfIdentity identity(ctx());
        Key key(ctx());
        ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr,
                                             nullptr, key.k),
                  0)
            << trail();
        firstPoint = key.point();
        exported = cacheElements(ctx());
        ASSERT_EQ(exported.size(), 1u) << "the key's parameters are held by the cache";
        ZkU32 count = 0;
        ASSERT_EQ(ZkGetEntryCount(ctx(), storage.s, ZK_STORAGE_ENTRY_IBE_CACHE, nullptr, &count), 0);
        EXPECT_EQ(count, 1u);
        const auto files = filesUnder(home.file("store"), "ibecacheentry");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], exported[0]);
        // Obtained again from the store: nothing more is written.
        Key again(ctx());
        ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr,
                                             nullptr, again.k),
                  0);
        EXPECT_EQ(filesUnder(home.file("store"), "ibecacheentry").size(), 1u);
    }
    LocalContext other;
    LoadedCache otherCache(other.ctx());
    ASSERT_EQ(otherCache.status, 0);
    ASSERT_TRUE(cacheElements(other.ctx()).empty());
    Transport transport(other.ctx(), generatedDir());
    credentials(transport.t);
    transport.t->DownloadKeyAndCert = failingSlot;
    Storage storage(other.ctx(), home.file("store"));
    // The element, named by its reference, into the empty cache.
    ZkIBECacheCtx *cache = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(other.ctx(), ZkLibCtxParamIBECacheCtx, reinterpret_cast<void **>(&cache)), 0);
    const unsigned char *reference = nullptr;
    ZkU32 referenceLength = 0;
    int kind = 0;
    ASSERT_EQ(ZkGetIBECacheElementReference(ctx(), exported[0].data(), ZkU32(exported[0].size()), &kind, &reference,
                                            &referenceLength),
              0);
    std::vector<unsigned char> named(reference, reference + referenceLength);
    ZkStorageIBECacheRef ref{named.data(), ZkU32(named.size()), nullptr};
    ASSERT_EQ(ZkRetrieveEntry(other.ctx(), storage.s, ZK_STORAGE_ENTRY_IBE_CACHE, 0, &ref, cache, nullptr), 0)
        << trail();
    EXPECT_EQ(cacheElements(other.ctx()), exported);
    // Another reference sharing the file name (first and third quarters)
    // does not load these parameters.
    std::vector<unsigned char> other2 = named;
    other2[named.size() / 4] ^= 1;
    ZkStorageIBECacheRef wrong{other2.data(), ZkU32(other2.size()), nullptr};
    EXPECT_EQ(ZkRetrieveEntry(other.ctx(), storage.s, ZK_STORAGE_ENTRY_IBE_CACHE, 0, &wrong, cache, nullptr),
              ZK_ERROR_ENTRY_NOT_FOUND);
    // The key from the store, without the key server.
    BfIdentity identity(other.ctx());
    Key key(other.ctx());
    ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr,
                                         key.k),
              0)
        << trail();
    EXPECT_EQ(key.point(), firstPoint);
    expectDecrypts(other.ctx(), key.k);
    EXPECT_EQ(cacheElements(other.ctx()), exported) << "the stored element serves the key's parameters";
}

// A failing store of the cache element fails the call: its status is
// returned and the key object left empty; the key entry stored before it
// stays.
TEST_F(PrivKeys, FailingCacheElementStoreFailsTheCall) {
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    Transport transport(ctx(), generatedDir());
    credentials(transport.t);
    Storage storage(ctx(), home.file("store"));
    BfIdentity identity(ctx());
    // Learn where the cache entries go, then put a plain file in the place
    // of their directory.
    {
        Key key(ctx());
        ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr,
                                             nullptr, key.k),
                  0);
    }
    std::string directory;
    for (const auto &item : std::filesystem::recursive_directory_iterator(home.file("store")))
        if (item.is_directory() && item.path().filename() == "ibecacheentry")
            directory = item.path().string();
    ASSERT_FALSE(directory.empty());
    std::filesystem::remove_all(directory);
    { std::ofstream blocker(directory); }
    const ZkU32 before = statistic(ctx(), ZK_STAT_KEY_DOWNLOADED);
    Key key(ctx());
    const int status = ZkObtainPrivateKeysAndCert(identity.id, nullptr, ZK_OBTAIN_KEY_SERVER_ONLY, nullptr, storage.s,
                                                  transport.t, nullptr, nullptr, key.k);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, ZK_ERROR_INVALID_STORAGE_REF);
    EXPECT_EQ(key.k->typeWord, 0u) << "a failed call leaves the key empty";
    EXPECT_EQ(statistic(ctx(), ZK_STAT_KEY_DOWNLOADED) - before, 1u);
    EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 1u);
    // Without an IBE cache nothing is written there, and the call succeeds.
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, nullptr), 0);
    Key plain(ctx());
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, ZK_OBTAIN_KEY_SERVER_ONLY, nullptr, storage.s,
                                         transport.t, nullptr, nullptr, plain.k),
              0)
        << trail();
}

// The element store of one key: parameters the cache does not hold (the key
// was made before the cache was loaded) are passed over with nothing
// written; a district without parameter sets stores nothing; no key is 8.
TEST_F(PrivKeys, CacheElementStoreOfParametersNotCached) {
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    Transport transport(ctx(), generatedDir());
    credentials(transport.t);
    Storage storage(ctx(), home.file("store"));
    BfIdentity identity(ctx());
    Key key(ctx());
    ASSERT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr,
                                         key.k),
              0);
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, nullptr, key.k), 0) << "no IBE cache: nothing to store";
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    ASSERT_TRUE(cacheElements(ctx()).empty());
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, nullptr, key.k), 0) << trail();
    EXPECT_TRUE(filesUnder(home.file("store"), "ibecacheentry").empty());
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, nullptr, nullptr, key.k), ZK_ERROR_NO_STORAGE_CTX);
    // A district without parameter sets has nothing to store.
    ZkDistrictObject *district = nullptr;
    ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &district), 0);
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, district, nullptr), 0) << trail();
    EXPECT_TRUE(filesUnder(home.file("store"), "ibecacheentry").empty());
    EXPECT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, reinterpret_cast<ZkDistrictObject *>(key.k), nullptr),
              ZK_ERROR_INVALID_DIST_OBJ);
    ZkDestroyDistrictObject(&district);
}

// The elements of a district's parameter sets (a named BBX set, then the
// primary BF set) and of a BBX private key's parameters are stored byte for
// byte as the cache exports them.
TEST_F(PrivKeys, CacheElementStoreOfADistrictAndOfABbxKey) {
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    Storage storage(ctx(), home.file("store"));
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    const std::vector<unsigned char> name = {'a', 'l', 'i', 'c', 'e'};
    // Keys of both districts put their parameters into the cache.
    const ibederive::BbxDistrict &bbx = ibederive::bbxDistrict(2048);
    ZkParameterObject *bbxMaster = nullptr;
    ASSERT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &bbxMaster), 0);
    ZkBBXParamsInfo bbxInfo = bbx.info();
    ASSERT_EQ(ZkSetParameterParam(bbxMaster, ZkParameterParamBBXParams, &bbxInfo), 0) << trail();
    ZkBBMasterSecretInfo secret = ibederive::bbSecretInfo(bbx.alpha, bbx.beta, bbx.gamma);
    ASSERT_EQ(ZkSetParameterParam(bbxMaster, ZkParameterParamBBXMasterSecret, &secret), 0) << trail();
    ZkBBXAlgorithmInfo digests = ibederive::allDigests();
    Key bbxKey(ctx()), bfKey(ctx());
    ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBbx, &digests, bbxMaster, random, name.data(), ZkU32(name.size()),
                             bbxKey.k),
              0)
        << trail();
    ASSERT_EQ(ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gMaster, random, name.data(), ZkU32(name.size()),
                             bfKey.k),
              0)
        << trail();
    expectDecrypts(ctx(), bfKey.k);
    const auto exported = cacheElements(ctx());
    ASSERT_EQ(exported.size(), 2u) << "the cache holds both parameter sets";
    const std::set<std::vector<unsigned char>> both(exported.begin(), exported.end());

    // The BBX key alone: its element.
    ASSERT_EQ(CorxStoreIBECacheEntry(nullptr, storage.s, nullptr, bbxKey.k), 0) << trail();
    const auto afterKey = filesUnder(home.file("store"), "ibecacheentry");
    ASSERT_EQ(afterKey.size(), 1u);
    EXPECT_TRUE(both.count(afterKey[0]) == 1);
    const int kindOfFile = afterKey[0].size() > 1 ? (afterKey[0][0] << 8 | afterKey[0][1]) : 0;
    EXPECT_EQ(kindOfFile, 0x05BB) << "a BBX element";
    std::filesystem::remove_all(home.file("store"));

    // A district: a named BBX set and the BF set as primary.
    auto publicOf = [&](ZkParameterParam param, void *info) {
        ZkParameterObject *made = nullptr;
        EXPECT_EQ(ZkCreateParameterObject(ctx(), ZkParameterImplMpCtx, mp_, &made), 0);
        EXPECT_EQ(ZkSetParameterParam(made, param, info), 0) << trail();
        return made;
    };
    ZkDistrictObject *district = nullptr;
    ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &district), 0);
    const ibederive::BfDistrict bf = ibederive::bfDistrict("p512q160");
    ZkBFType1IBEParamsInfo bfInfo = bf.info();
    ZkParameterObject *primary = publicOf(ZkParameterParamBFType1IBEParams, &bfInfo);
    ZkParameterObject *named = publicOf(ZkParameterParamBBXParams, &bbxInfo);
    const unsigned char usage[] = {0x2B, 0x06, 0x01};
    ASSERT_EQ(CorxDistrictAdoptParamObject(district, &primary), 0);
    ASSERT_EQ(CorxDistrictAdoptNamedParamSet(district, usage, sizeof usage, &named), 0);
    Storage fresh(ctx(), home.file("store"));
    ASSERT_EQ(CorxStoreIBECacheEntry(nullptr, fresh.s, district, nullptr), 0) << trail();
    const auto afterDistrict = filesUnder(home.file("store"), "ibecacheentry");
    EXPECT_EQ(std::set<std::vector<unsigned char>>(afterDistrict.begin(), afterDistrict.end()), both);
    EXPECT_EQ(afterDistrict.size(), 2u);
    ZkDestroyParameterObject(&primary);
    ZkDestroyParameterObject(&named);
    ZkDestroyDistrictObject(&district);
    ZkDestroyParameterObject(&bbxMaster);
    ZkDestroyRandomObject(&random);
}

// Allocation failure in the tail of a call that stores the key and its
// cache element into a file store (the element export, its name, its
// write): the call answers 3 with the key left empty, or succeeds, and
// nothing is left allocated.
TEST_F(PrivKeys, CacheElementStoreAllocationFailures) {
    auto &memory = qbr::test::countingMemory();
    long total = 0;
    for (long back = -1; back < 48 && (back < 0 || back < total); ++back) {
        TempDir home;
        ASSERT_FALSE(home.path().empty());
        memory.reset();
        int status = 0;
        {
            LocalContext c(true, qbr::test::countingMemoryImpl);
            LoadedCache loaded(c.ctx());
            ASSERT_EQ(loaded.status, 0);
            Transport transport(c.ctx(), generatedDir());
            credentials(transport.t);
            Storage storage(c.ctx(), home.file("store"));
            BfIdentity identity(c.ctx());
            ASSERT_EQ(identity.status, 0);
            Key key(c.ctx());
            const long base = memory.mallocCalls.load();
            memory.failAt = back < 0 ? -1 : base + total - back;
            status = ZkObtainPrivateKeysAndCert(identity.id, nullptr, ZK_OBTAIN_KEY_SERVER_ONLY, nullptr, storage.s,
                                                transport.t, nullptr, nullptr, key.k);
            memory.failAt = -1;
            if (back < 0) {
                ASSERT_EQ(status, 0);
                total = memory.mallocCalls.load() - base;
            } else if (status != 0) {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << total - back;
                EXPECT_EQ(key.k->typeWord, 0u);
            }
        }
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << total - back;
        if (HasFailure())
            break;
    }
    EXPECT_GT(total, 48);
}

TEST_F(PrivKeys, RefreshHardExpiryAndAuthorizationDenied) {
    Transport transport(ctx(), generatedDir());
    credentials(transport.t);
    const auto issue = issuingSlot;
    Storage storage(ctx());
    BfIdentity identity(ctx());
    Policy lenient(ctx(), 1, 100000), strict(ctx(), 1, 1);
    auto obtain = [&](ZkPolicyCtx *policy, ZkU32 flags, Key &key) {
        return ZkObtainPrivateKeysAndCert(identity.id, nullptr, flags, policy, storage.s, transport.t, nullptr,
                                          nullptr, key.k);
    };
    {
        Key key(ctx());
        ASSERT_EQ(obtain(lenient.p, 0, key), 0);
    }
    ASSERT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 1u);
    ::sleep(2); // past the refresh interval of both policies, the hard expiration of the strict one
    // Due for refresh, the server failing: the stored key serves.
    transport.t->DownloadKeyAndCert = failingSlot;
    {
        Key key(ctx());
        EXPECT_EQ(obtain(lenient.p, 0, key), 0);
        expectDecrypts(ctx(), key.k);
        EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 1u);
        // Store only: the same key, not stored again.
        Key again(ctx());
        EXPECT_EQ(obtain(lenient.p, ZK_OBTAIN_KEY_STORAGE_ONLY, again), 0);
        EXPECT_EQ(again.point(), key.point());
    }
    // Server only and 566: the stored key stays (only the store-then-server
    // mode deletes).
    transport.t->DownloadKeyAndCert = denyingSlot;
    {
        Key key(ctx());
        EXPECT_EQ(obtain(lenient.p, ZK_OBTAIN_KEY_SERVER_ONLY, key), ZK_ERROR_AUTHORIZATION_DENIED);
        EXPECT_EQ(key.k->typeWord, 0u);
        EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 1u);
    }
    // Store then server, due for refresh, 566: the stored keys are deleted.
    {
        const ZkU32 deleted = statistic(ctx(), ZK_STAT_KEY_DELETED);
        Key key(ctx());
        EXPECT_EQ(obtain(lenient.p, 0, key), ZK_ERROR_AUTHORIZATION_DENIED);
        EXPECT_EQ(key.k->typeWord, 0u);
        EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 0u);
        EXPECT_EQ(statistic(ctx(), ZK_STAT_KEY_DELETED) - deleted, 1u);
    }
    // Past the hard expiration: deleted before the server is asked, and a
    // failing server then fails the call.
    transport.t->DownloadKeyAndCert = issue;
    {
        Key key(ctx());
        ASSERT_EQ(obtain(lenient.p, 0, key), 0);
    }
    ::sleep(2);
    transport.t->DownloadKeyAndCert = failingSlot;
    {
        Key key(ctx());
        EXPECT_EQ(obtain(strict.p, 0, key), ZK_ERROR_GENERAL);
        EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 0u);
    }
}

TEST_F(PrivKeys, Refusals) {
    Transport transport(ctx(), generatedDir());
    credentials(transport.t);
    Storage storage(ctx());
    BfIdentity identity(ctx());
    Key key(ctx());
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(nullptr, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr, key.k),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(reinterpret_cast<ZkIdentityObject *>(key.k), nullptr, 0, nullptr, storage.s,
                                         transport.t, nullptr, nullptr, key.k),
              ZK_ERROR_INVALID_ID_OBJ);
    // Neither certificate nor IBE key: 17; a key without math, or filled: 60.
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr,
                                         nullptr),
              ZK_ERROR_INVALID_INPUT);
    ZkKeyObject *plain = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &plain), 0);
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, nullptr, nullptr,
                                         plain),
              ZK_ERROR_INVALID_PRI_KEY_OBJ);
    // A signing key with its certificate passes the checks and reaches the
    // server step, which this test's download slot refuses with 2; without
    // its certificate: 17.
    Key signing(ctx());
    ZkCertObject *cert = nullptr;
    ASSERT_EQ(ZkCreateCertObject(ctx(), ZkCertImplMpCtx, signing.mp, &cert), 0);
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, signing.k, cert,
                                         key.k),
              ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0, nullptr, storage.s, transport.t, signing.k, nullptr,
                                         key.k),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(ZkObtainPrivateKeysAndCert(identity.id, nullptr, 0x80, nullptr, storage.s, transport.t, signing.k, cert,
                                         key.k),
              ZK_ERROR_INVALID_INPUT);
    ZkDestroyCertObject(&cert);
    // The server step alone.
    EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(identity.id, nullptr, nullptr, transport.t, nullptr, nullptr, nullptr),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(identity.id, nullptr, nullptr, transport.t, nullptr, nullptr, plain),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(identity.id, nullptr, nullptr, nullptr, nullptr, nullptr, key.k),
              ZK_ERROR_NO_TRANSPORT_CTX);
    ASSERT_EQ(ZkDownloadIBEPrivateKeyAndCert(identity.id, nullptr, nullptr, transport.t, nullptr, nullptr, key.k), 0)
        << trail();
    expectDecrypts(ctx(), key.k);
    EXPECT_EQ(storedCount(ctx(), storage.s, transport.t, identity.id), 0u) << "the server step stores nothing";
    ZkDestroyKeyObject(&plain);
    EXPECT_EQ(CorxDeleteKeysAndCert(nullptr, storage.s, transport.t), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDeleteKeysAndCert(identity.id, nullptr, nullptr), 0) << "no storage anywhere: nothing done";
}

} // namespace
} // namespace privkeys_test
