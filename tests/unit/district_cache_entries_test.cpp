// The IBE cache elements of a district stored beside its parameters: when
// the district protocol (ZkObtainIBEParams, ZkObtainDistrictParameters)
// downloads parameters through the local test transport (the files of
// tools/make-ksinfo, real BF, BB and BBX parameter sets) into a file store,
// the elements of the parameter sets the library context's IBE cache holds
// are written as type-8 entries, byte for byte what the cache exports; a
// second library context over the same store loads them.  Without an IBE
// cache nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "localtest_support.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_district_protocol.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"

namespace district_cache_entries_test {
namespace {

using namespace qbr::test::localtest;
using Elements = std::set<std::vector<unsigned char>>;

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

Elements cacheElements(ZkLibCtx *ctx) {
    Elements out;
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
        out.insert(element);
    }
    return out;
}

Elements filesUnder(const std::string &directory, const std::string &part) {
    Elements out;
    std::error_code error;
    for (const auto &item : std::filesystem::recursive_directory_iterator(directory, error))
        if (item.is_regular_file() && item.path().string().find(part) != std::string::npos)
            out.insert(qbr::test::readFile(item.path().string()));
    return out;
}

struct FileStore {
    ZkStorageCtx *s = nullptr;
    FileStore(ZkLibCtx *ctx, const std::string &directory) {
        ZkStorageFileInfo info{nullptr, directory.c_str(), nullptr};
        if (ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &s) == 0)
            ZkAddStorageProvider(s, ZkStorageFile, &info);
    }
    ~FileStore() { ZkDestroyStorageCtx(&s); }
};

struct District {
    ZkDistrictObject *d = nullptr;
    District(ZkLibCtx *ctx, const char *qualified) {
        if (ZkCreateDistrictObject(ctx, ZkDistrictImplBasic, nullptr, &d) == 0) {
            ZkSetDistrictParam(d, ZkDistrictParamQualifiedName, const_cast<char *>(qualified));
            ZkSetDistrictParam(d, ZkDistrictParamDomainName, const_cast<char *>("localtest.qro"));
        }
    }
    ~District() { ZkDestroyDistrictObject(&d); }
};

class LocalTestCacheEntries : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(generatedDir().empty()) << "tools/make-ksinfo failed"; }
    std::string trail() const {
        std::string text;
        for (const auto &e : local.tc().lastEntries())
            text += std::string(e.functionName ? e.functionName : "?") + ":" + std::to_string(e.location) + " " +
                    std::to_string(e.status) + "\n";
        return text;
    }
    // Encrypts a short message to "alice" under the BF parameter set of a
    // district downloaded apart: the cache then holds that set.
    void warmBf(ZkTransportCtx *transport) {
        District d(ctx(), "localtest.qro#1");
        std::uint32_t flags = 0;
        ASSERT_EQ(transport->DownloadParameters(transport, d.d, &flags, 1), 0) << trail();
        ASSERT_NE(d.d->currentParams, nullptr);
        ZkKeyObject *pub = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, nullptr, &pub), 0);
        unsigned char alice[] = {'a', 'l', 'i', 'c', 'e'};
        ZkIBEPublicKeyInfo info{d.d->currentParams, ZkItem{alice, sizeof alice}};
        ASSERT_EQ(ZkSetKeyParam(pub, ZkKeyParamBFType1IBEPublic, &info), 0) << trail();
        ZkAlgorithmObject *bf = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(ctx(), ZkAlgorithmImplBFType1IBE, nullptr, &bf), 0);
        const unsigned char message[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ZkU32 needed = 0;
        ASSERT_EQ(ZkEncryptInit(bf, pub), 0) << trail();
        ASSERT_EQ(ZkEncryptFinal(bf, nullptr, message, 16, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
        std::vector<unsigned char> out(needed);
        EXPECT_EQ(ZkEncryptFinal(bf, nullptr, message, 16, out.data(), needed, &needed), 0) << trail();
        ZkDestroyAlgorithmObject(&bf);
        ZkDestroyKeyObject(&pub);
    }
    LocalContext local;
    ZkLibCtx *ctx() const { return local.ctx(); }
};

// Both forms: the PKCS#7 form's one BF set and the IETF form's sets (BF,
// BB type 1 of three sizes, BBX 2048 and 3072, one kept raw) fill the district; the cache
// holds the BF set only, so its element is the one entry written.
TEST_F(LocalTestCacheEntries, DownloadStoresTheCachedElements) {
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    warmBf(transport.t);
    const Elements exported = cacheElements(ctx());
    ASSERT_EQ(exported.size(), 1u) << "the cache holds the district's BF set";

    struct Form {
        ZkU32 form;
        std::uint32_t sets;
    } forms[] = {{1, 1}, {2, 7}};
    for (const Form &f : forms) {
        SCOPED_TRACE("form " + std::to_string(f.form));
        TempDir home;
        ASSERT_FALSE(home.path().empty());
        FileStore store(ctx(), home.file("store"));
        District d(ctx(), "localtest.qro#1");
        ASSERT_EQ(ZkObtainDistrictParameters(d.d, nullptr, store.s, transport.t, f.form), 0) << trail();
        EXPECT_EQ(d.d->paramCount, f.sets);
        EXPECT_EQ(filesUnder(home.file("store"), "ibecacheentry"), exported);

        // A second library context with an empty cache loads the element
        // from the store by the parameters' reference.
        LocalContext other;
        LoadedCache otherCache(other.ctx());
        ASSERT_EQ(otherCache.status, 0);
        FileStore again(other.ctx(), home.file("store"));
        ZkU32 count = 0;
        ASSERT_EQ(ZkGetEntryCount(other.ctx(), again.s, ZK_STORAGE_ENTRY_IBE_CACHE, nullptr, &count), 0);
        EXPECT_EQ(count, 1u);
        for (ZkU32 i = 0; i < count; ++i) {
            ZkIBECacheCtx *cache = nullptr;
            ASSERT_EQ(ZkGetLibCtxParam(other.ctx(), ZkLibCtxParamIBECacheCtx, reinterpret_cast<void **>(&cache)), 0);
            EXPECT_EQ(ZkRetrieveEntry(other.ctx(), again.s, ZK_STORAGE_ENTRY_IBE_CACHE, i, nullptr, cache, nullptr),
                      0);
        }
        EXPECT_EQ(cacheElements(other.ctx()), exported);
    }
}

// Without an IBE cache the parameters are stored and no cache entry is
// written; with an empty one, what the download itself put into the cache
// (the BF set it prepares) is written, and nothing else.
TEST_F(LocalTestCacheEntries, WithoutCacheNothingWritten) {
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    for (bool withCache : {false, true}) {
        SCOPED_TRACE(withCache ? "empty cache" : "no cache");
        if (withCache) {
            LoadedCache loaded(ctx());
            ASSERT_EQ(loaded.status, 0);
        }
        TempDir home;
        ASSERT_FALSE(home.path().empty());
        FileStore store(ctx(), home.file("store"));
        District d(ctx(), "localtest.qro#1");
        ASSERT_EQ(ZkObtainIBEParams(d.d, nullptr, store.s, transport.t), 0) << trail();
        EXPECT_FALSE(filesUnder(home.file("store"), "").empty()) << "the parameters are stored";
        const Elements written = filesUnder(home.file("store"), "ibecacheentry");
        if (withCache) {
            EXPECT_EQ(written, cacheElements(ctx()));
            EXPECT_LE(written.size(), 1u);
        } else {
            EXPECT_TRUE(written.empty());
        }
    }
}

// Parameters read back from a store bring their cached element: a second
// library context with an empty IBE cache that reads the stored PKCS#7-form
// parameters (type 2) holds the element afterwards, with no type-8 call of
// its own.  That the stored element is what it holds shows in a damaged
// one (an octet of its parameters changed): the cache refuses it, and the
// read answers the cache's status.  Without a stored element the
// parameters are read all the same (and the element prepared anew); a
// context without a cache reads them too.
TEST_F(LocalTestCacheEntries, StoredParametersBringTheirCachedElement) {
    LoadedCache loaded(ctx());
    ASSERT_EQ(loaded.status, 0);
    Transport transport(ctx(), generatedDir());
    ASSERT_EQ(transport.status, 0);
    warmBf(transport.t);
    const Elements exported = cacheElements(ctx());
    ASSERT_EQ(exported.size(), 1u);
    TempDir home;
    ASSERT_FALSE(home.path().empty());
    {
        FileStore store(ctx(), home.file("store"));
        District d(ctx(), "localtest.qro#1");
        ASSERT_EQ(ZkObtainDistrictParameters(d.d, nullptr, store.s, transport.t, 1), 0) << trail();
    }
    std::string elementFile;
    std::error_code error;
    for (const auto &item : std::filesystem::recursive_directory_iterator(home.file("store"), error))
        if (item.is_regular_file() && item.path().string().find("ibecacheentry") != std::string::npos)
            elementFile = item.path().string();
    ASSERT_FALSE(elementFile.empty());
    const std::vector<unsigned char> intact = qbr::test::readFile(elementFile);
    ASSERT_EQ(Elements{intact}, exported);
    std::vector<unsigned char> damaged = intact;
    ASSERT_GT(damaged.size(), 15u);
    damaged[15] ^= 0x01; // within the parameters that lead the element

    enum class File { Intact, Damaged, Removed };
    struct Case {
        const char *what;
        bool cache;         // the reading context has an IBE cache
        File file;          // the stored element
        int status;
        Elements expected;  // the reading context's cache afterwards
    } cases[] = {
        {"cache and stored element: loaded", true, File::Intact, 0, exported},
        {"no cache: parameters only", false, File::Intact, 0, {}},
        {"a damaged stored element is refused", true, File::Damaged, ZK_ERROR_INVALID_INPUT, {}},
        {"no stored element: prepared anew", true, File::Removed, 0, exported},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file == File::Removed)
            std::filesystem::remove(elementFile, error);
        else
            ASSERT_TRUE(qbr::test::writeFile(elementFile, c.file == File::Intact ? intact : damaged));
        LocalContext other;
        std::unique_ptr<LoadedCache> otherCache;
        if (c.cache) {
            otherCache = std::make_unique<LoadedCache>(other.ctx());
            ASSERT_EQ(otherCache->status, 0);
        }
        FileStore again(other.ctx(), home.file("store"));
        District d(other.ctx(), "localtest.qro#1");
        ASSERT_EQ(ZkRetrieveEntry(other.ctx(), again.s, ZK_STORAGE_ENTRY_DISTRICT_PARAMS, 0, nullptr, d.d, nullptr),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(d.d->paramCount, 1u);
            EXPECT_NE(d.d->currentParams, nullptr);
        }
        EXPECT_EQ(cacheElements(other.ctx()), c.expected);
    }
}

} // namespace
} // namespace district_cache_entries_test
