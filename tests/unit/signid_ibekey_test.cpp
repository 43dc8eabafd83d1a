// IBE private keys from a key server (the transports' DownloadKeyAndCert
// slot): over the loopback key server (tests/keyserver), whose answer
// carries the Boneh-Franklin key of the identity in d1.localhost#5 derived
// by the independent model of tests/tools (d = s Q_ID), the key read back
// over the district's published parameters decrypts what the identity's
// public key encrypts; ZkObtainPrivateKeysAndCert asks once and then serves
// it from the store; a key comes together with a signing certificate;
// refused, keyless and encrypted answers fail and leave the objects empty.
// Through the local test transport (offline) the same two kinds of request
// fill the same objects.  ZkObtainPrivateKeysAndCert asked for a signing
// pair and the IBE key together sends one request for all three and then
// serves them from the store; the server step checks its arguments before
// anything is sent.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cert_support.h"
#include "https_keyserver.h"
#include "identity_fixture.h"
#include "localtest_support.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/api/async_download.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_p10.h"
#include "quiblumo/zk_privkeys.h"
#include "quiblumo/zk_transport_curl.h"
#include "quiblumo/zk_storage.h"
#include "symkey_support.h"

namespace signid_ibekey_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::KeyServer;
namespace localtest = qbr::test::localtest;

// Encrypts a message to the identity the key names, over the parameters it
// holds, and decrypts it with the key.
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
    const Bytes message{'c', 'o', 'n', 't', 'e', 'n', 't', ' ', 'k', 'e', 'y', '!', 1, 2, 3, 4};
    ZkU32 needed = 0;
    ASSERT_EQ(ZkEncryptInit(bf, pub), 0);
    ASSERT_EQ(ZkEncryptFinal(bf, nullptr, message.data(), 16, nullptr, 0, &needed), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes ciphertext(needed), plain(needed);
    ASSERT_EQ(ZkEncryptFinal(bf, nullptr, message.data(), 16, ciphertext.data(), needed, &needed), 0);
    ZkU32 got = 0;
    ASSERT_EQ(ZkDecryptInit(bf, key), 0);
    EXPECT_EQ(ZkDecryptFinal(bf, nullptr, ciphertext.data(), needed, plain.data(), ZkU32(plain.size()), &got), 0);
    plain.resize(got);
    EXPECT_EQ(plain, message);
    ZkDestroyAlgorithmObject(&bf);
    ZkDestroyKeyObject(&pub);
}

struct Key {
    ZkKeyObject *k = nullptr;
    explicit Key(ZkLibCtx *ctx) { EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &k), 0); }
    ~Key() { ZkDestroyKeyObject(&k); }
};

// A P-256 key pair and its PKCS#10 request for identity, and an empty
// certificate object for the answer.
struct CertRequest {
    ZkKeyObject *pub = nullptr, *priv = nullptr;
    ZkCertRequestObject *request = nullptr;
    ZkCertObject *cert = nullptr;
    CertRequest(ZkLibCtx *ctx, ZkIdentityObject *identity, ZkRandomObject *random) {
        ZkU32 size = ZK_ECDSA_P256;
        EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &pub), 0);
        EXPECT_EQ(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &priv), 0);
        EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenECDSA, &size, random, pub, priv), 0);
        EXPECT_EQ(ZkCreateCertRequestObject(ctx, ZkCertRequestImplMpCtx, nullptr, &request), 0);
        EXPECT_EQ(ZkGenerateCertRequest(identity, pub, priv, ZkCertRequestTypeP10ECDSA, random, request), 0);
        EXPECT_EQ(ZkCreateCertObject(ctx, ZkCertImplMpCtx, nullptr, &cert), 0);
    }
    ~CertRequest() {
        ZkDestroyCertObject(&cert);
        ZkDestroyCertRequestObject(&request);
        ZkDestroyKeyObject(&priv);
        ZkDestroyKeyObject(&pub);
    }
    // The certificate is of the pair's key: attaching it checks.
    int matches() const { return ZkSetKeyParam(priv, ZkKeyParamPartnerCert, cert); }
};

// The download counted: calls, and those carrying a certificate request.
struct Counted {
    CorxDownloadKeyAndCertSlot original = nullptr;
    int calls = 0, withRequest = 0;
} counted;

int countingSlot(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                 ZkObject *certRequest, ZkCertObject *cert, ZkKeyObject *ibeKey, std::uint32_t reserved) {
    ++counted.calls;
    counted.withRequest += certRequest != nullptr ? 1 : 0;
    return counted.original(transport, identity, policy, storage, certRequest, cert, ibeKey, reserved);
}

// ZkObtainPrivateKeysAndCert asked for a P-256 signing pair and the IBE key
// together, twice on one store: the first call asks the server once for
// all three and stores them, the second serves them from the store.  The
// IBE key decrypts, the certificate is the signing key's (and its partner).
void pairAndIBEKeyThenStored(ZkLibCtx *ctx, ZkIdentityObject *id, ZkRandomObject *random,
                             ZkTransportCtx *transport) {
    qbr::test::symkey::Storage storage(ctx);
    counted = Counted{transport->DownloadKeyAndCert};
    transport->DownloadKeyAndCert = countingSlot;
    Bytes first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Key signing(ctx), ibe(ctx);
        ZkCertObject *cert = nullptr;
        ASSERT_EQ(ZkCreateCertObject(ctx, ZkCertImplMpCtx, nullptr, &cert), 0);
        EXPECT_EQ(ZkObtainPrivateKeysAndCert(id, random, ZK_OBTAIN_KEY_ECDSA_P256, nullptr, storage.s, transport,
                                             signing.k, cert, ibe.k),
                  0);
        EXPECT_EQ(counted.calls, 1) << "one request carries both";
        EXPECT_EQ(counted.withRequest, 1);
        expectDecrypts(ctx, ibe.k);
        ASSERT_NE(cert->der.data, nullptr);
        const Bytes der(cert->der.data, cert->der.data + cert->der.len);
        if (round == 0)
            first = der;
        EXPECT_EQ(der, first) << "the stored certificate serves";
        int match = -1;
        EXPECT_EQ(CorxCheckKeyAndCert(signing.k, cert, random, &match), 0);
        EXPECT_EQ(match, 0);
        void *partner = nullptr;
        ASSERT_EQ(ZkGetKeyParam(signing.k, ZkKeyParamPartnerCert, &partner), 0);
        const ZkItem &held = static_cast<const ZkCertObject *>(partner)->der;
        EXPECT_EQ(Bytes(held.data, held.data + held.len), der);
        void *info = nullptr;
        ASSERT_EQ(ZkGetKeyParam(signing.k, ZkKeyParamECDSAPublic, &info), 0);
        EXPECT_EQ(static_cast<const ZkECDSAPublicKeyInfo *>(info)->size, ZK_ECDSA_P256);
        ZkDestroyCertObject(&cert);
    }
    transport->DownloadKeyAndCert = counted.original;
}

class SignIdIBEKeyLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        const std::string port = ":" + std::to_string(server.port("good"));
        ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "params.d1.localhost", ("params.d1.localhost" + port).c_str()), 0);
        ASSERT_EQ(ZkAddDomainMapping(ic.ctx(), "keys.d1.localhost", ("keys.d1.localhost" + port).c_str()), 0);
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(ic.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        ASSERT_EQ(ZkCreateRandomObject(ic.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
        // Encryption (and the IBE cache entries) take the context's random object.
        ASSERT_EQ(ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamRandomObj, random), 0);
    }
    void TearDown() override {
        ZkSetLibCtxParam(ic.ctx(), ZkLibCtxParamRandomObj, nullptr);
        ZkDestroyRandomObject(&random);
        ZkDestroyTransportCtx(&transport);
    }

    // An e-mail identity of d1.localhost#5 whose address carries the
    // server's switch ("ibekey-key-", ...), encoded; its district's key
    // server (keys.d1.localhost) and parameter host are mapped to the
    // loopback server, its parameters not yet loaded.
    void identity(qbr::test::IdentityHandle &id, const std::string &switchText) {
        const std::string address = KeyServer::unique(switchText + "bf") + "@d1.localhost";
        const std::time_t now = std::time(nullptr);
        std::tm broken{};
        gmtime_r(&now, &broken);
        const ZkTime time{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, 0, 0, 0};
        ASSERT_EQ(ic.create(id), 0);
        ZkEmailInfo mail{address.c_str(), time};
        ASSERT_EQ(ZkSetIdentityParam(id.id, ZkIdentityParam822Email, &mail), 0);
        qbr::test::DistrictHandle district;
        ASSERT_EQ(ic.district(district, "d1.localhost#5"), 0);
        ASSERT_EQ(ZkSetIdentityParam(id.id, ZkIdentityParamDistrict, district.district), 0);
        Bytes der;
        ASSERT_EQ(qbr::test::encodeIdentity(id.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der), 0);
    }

    std::size_t requests(const qbr::test::IdentityHandle &id, const char *field) const {
        const Bytes der(id.id->encoding.data, id.id->encoding.data + id.id->encoding.len);
        return server.requests(std::string("\"") + field + "\": \"" + qbr::test::symkey::hex(der) + "\"").size();
    }

    KeyServer &server = KeyServer::get();
    const std::string trust = server.trustFile();
    qbr::test::IdentityContext ic;
    ZkTransportCtx *transport = nullptr;
    ZkRandomObject *random = nullptr;
};

// Obtained once from the server, then from the store; the key decrypts
// what its public key encrypts.
TEST_F(SignIdIBEKeyLoopback, ObtainedOnceThenStored) {
    qbr::test::IdentityHandle id;
    identity(id, "ibekey-key-");
    qbr::test::symkey::Storage storage(ic.ctx());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Key key(ic.ctx());
        ASSERT_EQ(ZkObtainPrivateKeysAndCert(id.id, random, 0, nullptr, storage.s, transport, nullptr, nullptr, key.k),
                  0);
        EXPECT_EQ(requests(id, "ibekey_id"), 1u);
        expectDecrypts(ic.ctx(), key.k);
    }
}

// The slot itself: the key alone, or with a signing certificate in one
// request; the server's refusals.
TEST_F(SignIdIBEKeyLoopback, DownloadSlot) {
    const struct {
        const char *name;
        const char *switchText;
        bool withCert;
        int status;
    } cases[] = {
        {"the key", "ibekey-key-", false, 0},
        {"the key and a certificate", "ibekey-key-", true, 0},
        {"refused by the answer", "ibekey-c304-", false, ZK_ERROR_AUTHORIZATION_DENIED},
        {"no key in the answer", "ibekey-nokey-", false, ZK_ERROR_INVALID_INPUT},
        {"an encrypted key", "ibekey-encrypted-", false, ZK_ERROR_UNIMPLEMENTED},
        {"a certificate without the key", "", true, ZK_ERROR_INVALID_INPUT},
        {"neither in the answer", "cert-nokey-", true, ZK_ERROR_INVALID_INPUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qbr::test::IdentityHandle id;
        identity(id, c.switchText);
        Key key(ic.ctx());
        CertRequest request(ic.ctx(), id.id, random);
        const int status =
            transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr,
                                          c.withCert ? reinterpret_cast<ZkObject *>(request.request) : nullptr,
                                          c.withCert ? request.cert : nullptr, key.k, 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(requests(id, c.withCert ? "cert_id" : "ibekey_id"), 1u);
        if (status == 0) {
            expectDecrypts(ic.ctx(), key.k);
            if (c.withCert) {
                EXPECT_GT(request.cert->der.len, 0u);
                EXPECT_EQ(request.matches(), 0);
            }
        } else {
            EXPECT_EQ(key.k->typeWord, 0u) << "a failure leaves the key empty";
            EXPECT_EQ(request.cert->der.len, 0u) << "and the certificate";
        }
    }
}

// An IBE-key request the server wants activated: the first call answers
// ZK_ERROR_ASYNC_DOWNLOAD (state 4); the next goes to the activation step,
// which the Linux library does not have (2, state 8), or, without storage
// to wait in, ends with ZK_ERROR_INVALID_STORAGE_ASYNC.  Neither sends a
// second request.  After the activation (the browser's GET of the address;
// its token kept in the file store for the district) the request carrying
// the token is answered with the key, which decrypts.
TEST_F(SignIdIBEKeyLoopback, ActivationOfAnIBEKeyRequest) {
    ZkFileCtx *fileCtx = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(ic.ctx(), ZkFileImplPOSIX, nullptr, &fileCtx), 0);
    qbr::test::cert::TempDir dir;
    ZkStorageCtx *files = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(ic.ctx(), ZkStorageImplBasic, nullptr, &files), 0);
    const std::string root = dir.file("store");
    ZkStorageFileInfo fileInfo{fileCtx, root.c_str(), nullptr};
    ASSERT_EQ(ZkAddStorageProvider(files, ZkStorageFile, &fileInfo), 0);
    qbr::test::symkey::Storage memory(ic.ctx());
    const struct {
        const char *switchText;
        ZkStorageCtx *storage;
        int second;
    } cases[] = {
        {"ibekey-c201-", memory.s, ZK_ERROR_UNIMPLEMENTED},
        {"ibekey-c201-", nullptr, ZK_ERROR_INVALID_STORAGE_ASYNC},
        {"ibekey-activate-", files, ZK_ERROR_UNIMPLEMENTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.switchText) + (c.storage == nullptr ? " without storage" : ""));
        qbr::test::IdentityHandle id;
        identity(id, c.switchText);
        Key key(ic.ctx());
        EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, c.storage, nullptr, nullptr, key.k, 0),
                  ZK_ERROR_ASYNC_DOWNLOAD);
        CorxAsyncInfo *info = CorxAsyncInfoOf(id.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->state, kAsyncStateActivate);
        EXPECT_EQ(id.id->asyncStatus, static_cast<std::uint32_t>(ZK_ERROR_ASYNC_DOWNLOAD));
        ASSERT_NE(info->location, nullptr);
        const std::string location = info->location;
        EXPECT_EQ(location.rfind("https://keys.d1.localhost:" + std::to_string(server.port("good")) + "/activate/", 0),
                  0u)
            << location;
        EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, c.storage, nullptr, nullptr, key.k, 0),
                  c.second);
        EXPECT_EQ(info->state, kAsyncStateOpenUrl);
        EXPECT_EQ(id.id->asyncStatus, static_cast<std::uint32_t>(ZK_ERROR_DOWNLOAD_PENDING));
        EXPECT_EQ(requests(id, "ibekey_id"), 1u);
        EXPECT_EQ(key.k->typeWord, 0u);
        if (c.storage != files)
            continue;

        // The activation, as the user's browser makes it.
        const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
        CorxHttpMethod method{kHttpMethodGet, kHttpUsePolicy, ic.ctx(), transport};
        char *body = nullptr;
        std::uint32_t httpStatus = 0;
        ASSERT_EQ(record->doHttp(&method, &body, &httpStatus, location.c_str(), nullptr, trust.c_str(), 10000, nullptr),
                  0);
        ASSERT_EQ(httpStatus, 200u);
        const std::string token = body;
        void *block = body;
        ZkFree(ic.ctx(), &block);
        ASSERT_EQ(ZkStoreEntry(ic.ctx(), ZK_STORAGE_ENTRY_AUTH_TOKEN, id.id->district,
                               const_cast<char *>(token.c_str()), files),
                  0);
        info->state = kAsyncStateWaiting; // what a successful opening leaves
        EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, files, nullptr, nullptr, key.k, 0), 0);
        expectDecrypts(ic.ctx(), key.k);
        EXPECT_EQ(requests(id, "ibekey_id"), 2u);
        const Bytes der(id.id->encoding.data, id.id->encoding.data + id.id->encoding.len);
        const auto seen = server.requests("\"ibekey_id\": \"" + qbr::test::symkey::hex(der) + "\"");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(qbr::test::contains(seen[1], "\"activated\": true")) << seen[1];
        EXPECT_EQ(info->state, kAsyncStateNew);
    }
    ZkDestroyStorageCtx(&files);
    ZkDestroyFileCtx(&fileCtx);
}

TEST_F(SignIdIBEKeyLoopback, PairAndIBEKeyInOneRequestThenStored) {
    qbr::test::IdentityHandle id;
    identity(id, "ibekey-key-");
    pairAndIBEKeyThenStored(ic.ctx(), id.id, random, transport);
    EXPECT_EQ(requests(id, "cert_id"), 1u) << "the server's log";
}

TEST_F(SignIdIBEKeyLoopback, SlotRefusals) {
    qbr::test::IdentityHandle id;
    identity(id, "ibekey-key-");
    ZkKeyObject *bare = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ic.ctx(), ZkKeyImplDefault, nullptr, &bare), 0);
    ASSERT_EQ(bare->mpCtx, nullptr);
    CertRequest request(ic.ctx(), id.id, random);
    // A key object without a multiple-precision context, or no key object.
    EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr, nullptr, nullptr, bare, 0),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr, nullptr, nullptr,
                                            reinterpret_cast<ZkKeyObject *>(request.cert), 0),
              ZK_ERROR_INVALID_KEY_OBJ);
    // Nothing asked for; a certificate without its request.
    EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              ZK_ERROR_INVALID_PROVIDER_USE);
    Key key(ic.ctx());
    EXPECT_EQ(transport->DownloadKeyAndCert(transport, id.id, nullptr, nullptr, nullptr, request.cert, key.k, 0),
              ZK_ERROR_INVALID_PROVIDER_USE);
    EXPECT_EQ(requests(id, "ibekey_id"), 0u);
    ZkDestroyKeyObject(&bare);
}

// Offline: the local test transport serves the key alone and with a
// certificate of its authority.
TEST(SignIdIBEKeyOffline, KeyAloneAndWithACertificate) {
    ASSERT_FALSE(localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
    localtest::LocalContext local;
    localtest::Transport transport(local.ctx(), localtest::generatedDir());
    ASSERT_EQ(transport.status, 0);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(local.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    for (bool withCert : {false, true}) {
        SCOPED_TRACE(withCert);
        ZkIdentityObject *id = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(local.ctx(), ZkIdentityImplBasic, nullptr, &id), 0);
        const std::time_t now = std::time(nullptr);
        std::tm broken{};
        gmtime_r(&now, &broken);
        const std::string address = withCert ? "both@localtest.qro" : "alone@localtest.qro";
        ZkEmailInfo mail{address.c_str(), ZkTime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, 0, 0, 0}};
        ASSERT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &mail), 0);
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN, nullptr, nullptr, transport.t,
                                   nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        {
            Key key(local.ctx());
            CertRequest request(local.ctx(), id, random);
            EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(id, nullptr, nullptr, transport.t,
                                                     withCert ? reinterpret_cast<ZkObject *>(request.request) : nullptr,
                                                     withCert ? request.cert : nullptr, key.k),
                      0);
            expectDecrypts(local.ctx(), key.k);
            EXPECT_EQ(request.cert->der.len != 0, withCert);
            if (withCert) {
                EXPECT_EQ(request.matches(), 0);
            }
        }
        ZkDestroyIdentityObject(&id);
    }
    ZkDestroyRandomObject(&random);
}

// An e-mail identity of the local test district, encoded.
ZkIdentityObject *localIdentity(ZkLibCtx *ctx, ZkTransportCtx *transport, const std::string &address) {
    ZkIdentityObject *id = nullptr;
    EXPECT_EQ(ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id), 0);
    const std::time_t now = std::time(nullptr);
    std::tm broken{};
    gmtime_r(&now, &broken);
    ZkEmailInfo mail{address.c_str(), ZkTime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, 0, 0, 0}};
    EXPECT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &mail), 0);
    ZkU32 length = 0;
    EXPECT_EQ(ZkEncodeIdentity(id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_LOCAL_DOMAIN, nullptr, nullptr, transport, nullptr,
                               0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    return id;
}

TEST(SignIdIBEKeyOffline, PairAndIBEKeyInOneRequestThenStored) {
    ASSERT_FALSE(localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
    localtest::LocalContext local;
    localtest::Transport transport(local.ctx(), localtest::generatedDir());
    ASSERT_EQ(transport.status, 0);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(local.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    ZkIdentityObject *id = localIdentity(local.ctx(), transport.t, "pair-and-key@localtest.qro");
    pairAndIBEKeyThenStored(local.ctx(), id, random, transport.t);
    ZkDestroyIdentityObject(&id);
    ZkDestroyRandomObject(&random);
}

// The server step's argument checks, before anything is sent: objects of
// the wrong kind, and a request without its certificate or the reverse.
TEST(SignIdIBEKeyOffline, DownloadArgumentChecks) {
    ASSERT_FALSE(localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
    localtest::LocalContext local;
    localtest::Transport transport(local.ctx(), localtest::generatedDir());
    ASSERT_EQ(transport.status, 0);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(local.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    ZkIdentityObject *id = localIdentity(local.ctx(), transport.t, "checks@localtest.qro");
    {
        counted = Counted{transport.t->DownloadKeyAndCert};
        transport.t->DownloadKeyAndCert = countingSlot;
        Key key(local.ctx());
        CertRequest request(local.ctx(), id, random);
        auto *req = reinterpret_cast<ZkObject *>(request.request);
        auto *keyAsObject = reinterpret_cast<ZkObject *>(key.k);
        auto *keyAsCert = reinterpret_cast<ZkCertObject *>(key.k);
        const struct {
            const char *name;
            ZkObject *request;
            ZkCertObject *cert;
            ZkKeyObject *ibeKey;
            int status;
        } cases[] = {
            {"a request that is a key", keyAsObject, request.cert, nullptr, ZK_ERROR_INVALID_CERT_REQ_OBJ},
            {"a certificate that is a key", req, keyAsCert, nullptr, ZK_ERROR_INVALID_CERT_OBJ},
            {"an IBE key that is a certificate", nullptr, nullptr, reinterpret_cast<ZkKeyObject *>(request.cert),
             ZK_ERROR_INVALID_KEY_OBJ},
            {"a request without its certificate", req, nullptr, key.k, ZK_ERROR_NULL_ARG},
            {"a certificate without its request", nullptr, request.cert, key.k, ZK_ERROR_NULL_ARG},
            {"nothing asked for", nullptr, nullptr, nullptr, ZK_ERROR_NULL_ARG},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(id, nullptr, nullptr, transport.t, c.request, c.cert, c.ibeKey),
                      c.status);
        }
        EXPECT_EQ(counted.calls, 0) << "nothing was sent";
        // A request with its certificate alone: the certificate, no key.
        EXPECT_EQ(ZkDownloadIBEPrivateKeyAndCert(id, nullptr, nullptr, transport.t, req, request.cert, nullptr), 0);
        EXPECT_EQ(request.matches(), 0);
        EXPECT_EQ(key.k->typeWord, 0u);
        transport.t->DownloadKeyAndCert = counted.original;
    }
    ZkDestroyIdentityObject(&id);
    ZkDestroyRandomObject(&random);
}

} // namespace
} // namespace signid_ibekey_test
