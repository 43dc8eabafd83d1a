// The default transport's download of district parameters against the
// loopback key server (tests/keyserver, started by the ctest fixture): both
// forms fill the district and keep the URL; a name with '#' is requested as
// %23; the parameter server of the domain serves a district known by its
// domain alone; a missing text is 574; with network access off, a domain
// that is no host name, or a district without names nothing is requested.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/district/district_download.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/providers/transport/secure/defaulttrans_url.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_transport_curl.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_district_protocol.h"
#include "quiblumo/zk_storage.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using qbr::test::KeyServer;

// Each test gets its own library context, multiple-precision context and curl transport, while the
// key server is shared by the whole test program. Tests go through district to build what they ask
// for and through traceCount to see whether a request was made.
class DistrictDownload : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp), 0);
        // The mapping adds the server's port to the parameter hosts. With port 8443,
        // "params.d1.localhost" would map to "params.d1.localhost:8443". The URLs the tests expect
        // stay without a port, since the mapping changes where the request goes and not the URL
        // the district keeps.
        const std::string port = ":" + std::to_string(server.port("good"));
        for (const char *host : {"params.d1.localhost", "params.d2.localhost"})
            ASSERT_EQ(ZkAddDomainMapping(ctx(), host, (std::string(host) + port).c_str()), 0);
        // The info only points at the text of trust, which is a member and so outlives the
        // transport made from it.
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamDownloadTrace, nullptr), 0);
    }
    // Undoes SetUp in reverse. The multiple-precision context is taken out of the library context
    // before it is destroyed, so that the library context is not left pointing at a dead one.
    void TearDown() override {
        ZkDestroyTransportCtx(&transport);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp);
    }
    ZkLibCtx *ctx() const { return context.ctx(); }

    // Either name may be null and is then left unset; with both null the district has no name at
    // all, which the refusal test needs. The caller destroys the result. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    ZkDistrictObject *district(const char *qualified, const char *domain = nullptr) {
        ZkDistrictObject *d = nullptr;
        EXPECT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &d), 0);
        if (qualified != nullptr) {
            EXPECT_EQ(ZkSetDistrictParam(d, ZkDistrictParamQualifiedName, const_cast<char *>(qualified)), 0);
        }
        if (domain != nullptr) {
            EXPECT_EQ(ZkSetDistrictParam(d, ZkDistrictParamDomainName, const_cast<char *>(domain)), 0);
        }
        CorxDistrictSetSymmetric(d, 1);
        return d;
    }
    // Reads the running count of the transport's trace. Tests compare it with a value taken
    // earlier instead of a fixed number, so earlier downloads of the same test do not matter.
    std::uint32_t traceCount() {
        void *out = nullptr;
        EXPECT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &out), 0);
        return static_cast<const ZkDownloadTrace *>(out)->count;
    }

    KeyServer &server = KeyServer::get();
    // Must stay below server: members are initialised in the order of their declaration, and this
    // one is read from it.
    const std::string trust = server.trustFile();
    qbr::test::TestContext context;
    ZkMpIntCtx *mp = nullptr;
    ZkTransportCtx *transport = nullptr;
};

TEST_F(DistrictDownload, FormsFillTheDistrict) {
    struct Case {
        const char *qualified;
        const char *domain;
        // Form 1 asks for the text ending in ".pem", form 2 for the one ending in ".ietf".
        std::uint32_t form;
        const char *url;
        const char *named;
        std::uint32_t params;
    } cases[] = {
        {"d1.localhost#7", nullptr, 2, "https://params.d1.localhost/params/d1.localhost%237.ietf", "d1.localhost#7", 2},
        {"d1.localhost#9", nullptr, 1, "https://params.d1.localhost/params/d1.localhost%239.pem", "d1.localhost#9", 1},
        // Known by its domain only: the text names the district.
        {nullptr, "d2.localhost", 1, "https://params.d2.localhost/params/d2.localhost.pem", "d2.localhost#4", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        ZkDistrictObject *d = district(c.qualified, c.domain);
        // A start value unlike the expected 0x1001 shows that the call itself wrote the flags.
        std::uint32_t flags = 7;
        const std::uint32_t before = traceCount();
        ASSERT_EQ(transport->DownloadParameters(transport, d, &flags, c.form), 0);
        EXPECT_EQ(flags, 0x1001u);
        EXPECT_EQ(d->paramCount, c.params);
        // The name is read as a C string. In the last case no qualified name was set, so
        // "d2.localhost#4" can only have come from the downloaded text.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(d->qualifiedName.data)), c.named);
        void *url = nullptr;
        // The pointer is not freed here and is compared before the district is destroyed.
        ASSERT_EQ(ZkGetDistrictParam(d, ZkDistrictParamURL, &url), 0);
        EXPECT_EQ(std::string(static_cast<char *>(url)), c.url);
        EXPECT_EQ(traceCount(), before + 1);
        // Cuts the URL down to the path the server logs, such as "/params/d1.localhost%237.ietf".
        // The search does not stop at the host, because "/params" is followed there by a dot and
        // not by a slash.
        const std::string path = std::string(c.url).substr(std::string(c.url).find("/params/"));
        EXPECT_FALSE(server.requests("\"path\": \"" + path + "\"").empty()) << path;
        ZkDestroyDistrictObject(&d);
    }
}

TEST_F(DistrictDownload, RefusalsAndFailures) {
    // No text for the name: 404.
    ZkDistrictObject *missing = district("d1.localhost#8");
    // The value 7 must be gone after the failure: a failed download sets the flags to 0 and leaves
    // the district without parameters.
    std::uint32_t flags = 7;
    EXPECT_EQ(transport->DownloadParameters(transport, missing, &flags, 1), ZK_ERROR_DOWNLOAD_FAILURE);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(missing->paramCount, 0u);
    ZkDestroyDistrictObject(&missing);

    // Nothing is requested for these.
    const std::uint32_t before = traceCount();
    struct Case {
        const char *label;
        const char *domain;
        int status;
    } cases[] = {
        {"path in the domain", "d1.localhost/evil", ZK_ERROR_INVALID_INPUT},
        {"query in the domain", "d1.localhost?x=1", ZK_ERROR_INVALID_INPUT},
        {"host after an at", "user@params.d1.localhost", ZK_ERROR_INVALID_INPUT},
        {"port in the domain", "d1.localhost:443", ZK_ERROR_INVALID_INPUT},
        {"empty label", "d1..localhost", ZK_ERROR_INVALID_INPUT},
        {"leading hyphen", "-d1.localhost", ZK_ERROR_INVALID_INPUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // With no qualified name the host has to be built from the domain, so each bad domain
        // reaches the host name check.
        ZkDistrictObject *d = district(nullptr, c.domain);
        EXPECT_EQ(transport->DownloadParameters(transport, d, &flags, 1), c.status);
        ZkDestroyDistrictObject(&d);
    }
    // No name at all has a status of its own, distinct from that of a malformed name.
    ZkDistrictObject *unnamed = district(nullptr);
    EXPECT_EQ(transport->DownloadParameters(transport, unnamed, &flags, 1), ZK_ERROR_INVALID_PARAMS);
    ZkDestroyDistrictObject(&unnamed);
    // This comes last because the setting stays in the context. The same district and form
    // download well in the test above, so the status here is due to the switch alone.
    ZkU32 off = 0;
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamNetAccess, &off), 0);
    ZkDistrictObject *d = district("d1.localhost#7");
    EXPECT_EQ(transport->DownloadParameters(transport, d, &flags, 2), ZK_ERROR_UNKNOWN_DISTRICT);
    EXPECT_EQ(d->paramCount, 0u);
    ZkDestroyDistrictObject(&d);
    // One comparison covers the malformed domains, the unnamed district and the switched-off
    // network: none of them added to the trace.
    EXPECT_EQ(traceCount(), before);
}

// Downloaded through the key-server client into a file store
// (ZkObtainIBEParams), the parameters of district d1.localhost#6 (a BF set
// written by tools/make-ksinfo) go with the IBE cache element of that set:
// the type-8 entry file holds what the library context's cache exports,
// byte for byte.  Without an IBE cache no such file is written.
TEST_F(DistrictDownload, ParametersStoredWithTheirCacheElement) {
    ZkFileCtx *files = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(ctx(), ZkFileImplPOSIX, nullptr, &files), 0);
    ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, files), 0);
    // Just the local handle is given up here; the library context's setting stays in use until it
    // is cleared at the end of the test.
    ZkDestroyFileCtx(&files);
    // Collects the exported elements as a set, because the order of the cache and the order in
    // which files are found on disk need not agree.
    auto cacheElements = [&]() {
        std::set<std::vector<unsigned char>> out;
        ZkU32 count = 0;
        EXPECT_EQ(ZkGetIBECacheElementCount(ctx(), &count), 0);
        for (ZkU32 i = 0; i < count; ++i) {
            ZkU32 length = 0;
            // The first call, with no buffer, fails on purpose and reports the length needed; the
            // second fills a buffer of that size and the result is cut to the length written.
            EXPECT_EQ(ZkGetIBECacheElement(ctx(), i, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
            std::vector<unsigned char> element(length);
            EXPECT_EQ(ZkGetIBECacheElement(ctx(), i, element.data(), length, &length), 0);
            element.resize(length);
            out.insert(element);
        }
        return out;
    };
    // The pass without a cache has to come first: the cache set in the second pass stays in the
    // library context until the end of the test.
    for (bool withCache : {false, true}) {
        SCOPED_TRACE(withCache ? "with an IBE cache" : "without an IBE cache");
        if (withCache) {
            ZkIBECacheCtx *cache = nullptr;
            ASSERT_EQ(ZkCreateIBECacheCtx(ctx(), ZkIBECacheCtxImplBasic, nullptr, &cache), 0);
            ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, cache), 0);
            ZkDestroyIBECacheCtx(&cache);
        }
        // mkdtemp writes the final name into this array, so it cannot be a string literal. A new
        // directory for each pass keeps the files of the first from being counted in the second.
        char pattern[] = "/tmp/qbr-distcache-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string home = pattern;
        ZkStorageCtx *storage = nullptr;
        ASSERT_EQ(ZkCreateStorageCtx(ctx(), ZkStorageImplBasic, nullptr, &storage), 0);
        const std::string directory = home + "/store";
        ZkStorageFileInfo info{nullptr, directory.c_str(), nullptr};
        ASSERT_EQ(ZkAddStorageProvider(storage, ZkStorageFile, &info), 0);
        ZkDistrictObject *d = nullptr;
        ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &d), 0);
        ASSERT_EQ(ZkSetDistrictParam(d, ZkDistrictParamQualifiedName, const_cast<char *>("d1.localhost#6")), 0);
        const std::uint32_t before = traceCount();
        EXPECT_EQ(ZkObtainIBEParams(d, nullptr, storage, transport), 0);
        EXPECT_EQ(traceCount(), before + 1) << "downloaded once";
        EXPECT_EQ(d->paramCount, 1u);
        std::set<std::vector<unsigned char>> written;
        bool params = false;
        std::error_code error;
        // With the error code given, a store directory that was never made yields an empty range
        // instead of an exception, and the check on params below then reports it.
        for (const auto &item : std::filesystem::recursive_directory_iterator(directory, error)) {
            if (!item.is_regular_file())
                continue;
            if (item.path().string().find("ibecacheentry") != std::string::npos)
                written.insert(qbr::test::readFile(item.path().string()));
            else
                params = true;
        }
        EXPECT_TRUE(params) << "the parameters are stored";
        if (withCache) {
            const auto exported = cacheElements();
            EXPECT_EQ(exported.size(), 1u) << "the cache holds the BF set";
            // Comparing sets of whole file contents needs no knowledge of file names: one
            // differing byte, or a missing or extra distinct entry, makes them unequal.
            EXPECT_EQ(written, exported);
        } else {
            EXPECT_TRUE(written.empty());
        }
        ZkDestroyDistrictObject(&d);
        ZkDestroyStorageCtx(&storage);
        std::filesystem::remove_all(home, error);
    }
    // Both settings are cleared here because TearDown resets just the multiple-precision context.
    ZkSetLibCtxParam(ctx(), ZkLibCtxParamIBECacheCtx, nullptr);
    ZkSetLibCtxParam(ctx(), ZkLibCtxParamFileCtx, nullptr);
}

// The URL's name part: every byte but letters, digits and ".-_~" is
// percent-encoded; host names by RFC 1123.
TEST(DistrictParamsUrl, EncodingAndHostNames) {
    qbr::test::TestContext tc;
    // A label of 64 characters (the limit is 63); it outlives the table.
    const std::string longLabel = std::string(64, 'a') + ".example";
    // The host is lower-cased while the path keeps its case, and '#' (0x23) becomes "%23":
    // "Acme.Example#12" gives host "params.acme.example" and file "Acme.Example%2312.pem". When
    // both names are given, the qualified one supplies host and path. Empty names count as missing
    // ones.
    struct Case {
        const char *domain;
        const char *name;
        std::uint32_t form;
        int status;
        const char *url;
    } cases[] = {
        {nullptr, "Acme.Example#12", 1, 0, "https://params.acme.example/params/Acme.Example%2312.pem"},
        {nullptr, "a-b_c~d.example#", 2, ZK_ERROR_INVALID_INPUT, ""}, // '_' and '~' are no host characters
        {"a-b.example", nullptr, 2, 0, "https://params.a-b.example/params/a-b.example.ietf"},
        {"x.example", "y.example#3", 1, 0, "https://params.y.example/params/y.example%233.pem"},
        {nullptr, nullptr, 1, ZK_ERROR_INVALID_PARAMS, ""},
        {"", "", 1, ZK_ERROR_INVALID_PARAMS, ""},
        {"a b.example", nullptr, 1, ZK_ERROR_INVALID_INPUT, ""},
        {"a.example-", nullptr, 1, ZK_ERROR_INVALID_INPUT, ""},
        {longLabel.c_str(), nullptr, 1, ZK_ERROR_INVALID_INPUT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.domain ? c.domain : "(null)") + " " + (c.name ? c.name : "(null)"));
        char *url = nullptr;
        EXPECT_EQ(qyBuildParamsURLAlloc(tc.ctx(), c.domain, c.name, c.form, &url), c.status);
        // A null URL compares as empty text, which is what the failing rows expect.
        EXPECT_EQ(std::string(url != nullptr ? url : ""), c.url);
        qbr::tableFree(tc.ctx()->memory, url);
    }
    // The length is passed apart from the text. A label of 63 characters passes and one of 64 does
    // not.
    EXPECT_EQ(CorxIsHostName("a.b", 3), 1);
    EXPECT_EQ(CorxIsHostName(std::string(63, 'a').c_str(), 63), 1);
    EXPECT_EQ(CorxIsHostName(std::string(64, 'a').c_str(), 64), 0);
    // Three labels of 62 with their dots make 189 characters, and a last one of 61 brings the
    // total to 250. No label is over 63, so only the whole length can decide. Adding ".abcd" gives
    // 255, which is refused although the new label is valid by itself.
    std::string longest;
    for (int i = 0; i < 4; ++i)
        longest += std::string(i < 3 ? 62 : 61, 'a') + (i < 3 ? "." : "");
    EXPECT_EQ(longest.size(), 250u);
    EXPECT_EQ(CorxIsHostName(longest.c_str(), 250), 1);
    longest += ".abcd";
    EXPECT_EQ(CorxIsHostName(longest.c_str(), static_cast<std::uint32_t>(longest.size())), 0);
}

} // namespace
