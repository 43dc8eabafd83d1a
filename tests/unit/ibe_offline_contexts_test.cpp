// Keys derived in one library context and used from another, offline: the
// local test transport (files of tools/make-ksinfo) derives BF, BB type-1
// and BBX private keys in a first context, which stores them (entry type 4)
// and its district's parameters in a file store.  A second context over the
// same store and without any transport rebuilds each key and decrypts what
// the first encrypted to the identity's public key (ZkBuildIBEPublicKey).
// The key's bare structure (no parameters) is rebuilt through the district
// its identity names from the store alone (568 without the store); an
// identity naming only a domain is refused before any lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_privkeys.h"
#include "support/fixture_sample.h"
#include "unit/localtest_support.h"

namespace ibe_offline_contexts_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::localtest::LocalContext;
using qbr::test::localtest::TempDir;
using qbr::test::localtest::Transport;

// The recorded failure, innermost function first.
std::string trail(const LocalContext &c) {
    std::string out;
    for (const auto &e : c.tc().lastEntries())
        out += std::string(e.functionName) + ":" + std::to_string(e.location) + "(" + std::to_string(e.status) + ") ";
    return out;
}

// The credentials the file store binds the stored keys to.
ZkUserPassInfo kCredentials{"alice", "offline pass"};

struct Scheme {
    const char *name;
    bool email;
    ZkU32 algorithm, size;
    ZkAlgorithmImpl cipher;
    ZkKeyParam privateParam;
};

// BF through an e-mail identity (the transport's choice for e-mail), BB
// type 1 and BBX through application identities.
const Scheme kSchemes[] = {
    {"bf", true, 1, 0, ZkAlgorithmImplBFType1IBE, ZkKeyParamBFType1IBEPrivate},
    {"bb1024", false, 2, 1024, ZkAlgorithmImplBBType1IBE, ZkKeyParamBBType1IBEPrivate},
    {"bbx2048", false, 3, 2048, ZkAlgorithmImplBBX, ZkKeyParamBBXPrivate},
};

ZkBBXAlgorithmInfo bbxDigests() {
    return ZkBBXAlgorithmInfo{{{ZkAlgorithmImplSHA224, nullptr},
                               {ZkAlgorithmImplSHA256, nullptr},
                               {ZkAlgorithmImplSHA384, nullptr},
                               {ZkAlgorithmImplSHA512, nullptr}}};
}

// The same identity in any context: fixed names and time.
ZkIdentityObject *identityOf(ZkLibCtx *ctx, const Scheme &s) {
    ZkIdentityObject *id = nullptr;
    EXPECT_EQ(ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id), 0);
    if (s.email) {
        ZkEmailInfo mail{"alice@localtest.qro", ZkTime{2026, 1, 1, 0, 0, 0}};
        EXPECT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &mail), 0);
    } else {
        ZkAppIdInfo app{};
        app.commonName = "offline";
        app.time = ZkTime{2026, 1, 1, 0, 0, 0};
        app.district = "localtest.qro#1";
        app.application = "fpe";
        app.algorithm = s.algorithm;
        app.keySize = s.size;
        EXPECT_EQ(ZkSetIdentityParam(id, ZkIdentityParamAppId, &app), 0);
    }
    return id;
}

// A file store at directory in ctx.
ZkStorageCtx *fileStore(ZkLibCtx *ctx, const std::string &directory) {
    ZkStorageCtx *storage = nullptr;
    EXPECT_EQ(ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage), 0);
    ZkStorageFileInfo info{nullptr, directory.c_str(), nullptr};
    EXPECT_EQ(ZkAddStorageProvider(storage, ZkStorageFile, &info), 0);
    return storage;
}

// DER element of tag and content (definite length, minimal form).
Bytes element(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes octets;
        for (std::size_t rest = n; rest != 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<unsigned char>(rest));
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The bare BF key structure of a loaded BF key: SEQUENCE { SEQUENCE {
// {arc}.1.2.1.1, y }, identity }.
Bytes bareBf(ZkKeyObject *key) {
    void *got = nullptr;
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamBFType1IBEPrivate, &got), 0);
    if (got == nullptr)
        return {};
    const auto *view = static_cast<const ZkIBEPrivateKeyInfo *>(got);
    const auto &format = qbr::oid::kIbeKeyFormatBfShort;
    Bytes data = element(0x06, Bytes(format.begin(), format.end()));
    const Bytes y = element(0x04, Bytes(view->point1.y.data, view->point1.y.data + view->point1.y.len));
    data.insert(data.end(), y.begin(), y.end());
    Bytes body = element(0x30, data);
    body.insert(body.end(), view->identity.data, view->identity.data + view->identity.len);
    return element(0x30, body);
}

// The bare structure with the identity's district UTF8String `from`
// replaced by `to` (the identity is the structure's last element; both
// SEQUENCEs are written again around it).  Empty when `from` is not there.
Bytes withDistrictText(const Bytes &structure, const std::string &from, const std::string &to) {
    auto contentOf = [](const Bytes &der, std::size_t at, std::size_t *end) {
        const std::size_t first = der[at + 1];
        std::size_t header = 2, length = first;
        if (first >= 0x80) {
            length = 0;
            for (std::size_t k = 0; k < (first & 0x7F); ++k)
                length = (length << 8) | der[at + 2 + k];
            header += first & 0x7F;
        }
        *end = at + header + length;
        return at + header;
    };
    std::size_t end = 0;
    const std::size_t body = contentOf(structure, 0, &end);
    std::size_t dataEnd = 0;
    contentOf(structure, body, &dataEnd);
    const Bytes data(structure.begin() + body, structure.begin() + dataEnd);
    std::size_t idEnd = 0;
    const std::size_t idBody = contentOf(structure, dataEnd, &idEnd);
    Bytes identity(structure.begin() + idBody, structure.begin() + idEnd);
    Bytes needle{0x0C, static_cast<unsigned char>(from.size())};
    needle.insert(needle.end(), from.begin(), from.end());
    auto found = std::search(identity.begin(), identity.end(), needle.begin(), needle.end());
    if (found == identity.end())
        return {};
    Bytes replacement{0x0C, static_cast<unsigned char>(to.size())};
    replacement.insert(replacement.end(), to.begin(), to.end());
    const auto offset = found - identity.begin();
    identity.erase(identity.begin() + offset, identity.begin() + offset + needle.size());
    identity.insert(identity.begin() + offset, replacement.begin(), replacement.end());
    Bytes inner = data;
    const Bytes wrapped = element(0x30, identity);
    inner.insert(inner.end(), wrapped.begin(), wrapped.end());
    return element(0x30, inner);
}

// The private point octets of a loaded key (both points for BB and BBX).
Bytes pointsOf(ZkKeyObject *key, const Scheme &s) {
    void *got = nullptr;
    if (ZkGetKeyParam(key, s.privateParam, &got) != 0 || got == nullptr)
        return {};
    const auto *view = static_cast<const ZkIBEPrivateKeyInfo *>(got);
    Bytes out;
    for (const ZkItem *c : {&view->point1.x, &view->point1.y, &view->point2.x, &view->point2.y})
        if (c->data != nullptr)
            out.insert(out.end(), c->data, c->data + c->len);
    return out;
}

Bytes encrypt(ZkLibCtx *ctx, const Scheme &s, ZkKeyObject *publicKey, const Bytes &message) {
    ZkBBXAlgorithmInfo digests = bbxDigests();
    ZkAlgorithmObject *cipher = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(ctx, s.cipher, s.algorithm == 3 ? &digests : nullptr, &cipher), 0);
    ZkU32 needed = 0;
    Bytes out;
    if (ZkEncryptInit(cipher, publicKey) == 0 &&
        ZkEncryptFinal(cipher, nullptr, message.data(), ZkU32(message.size()), nullptr, 0, &needed) ==
            ZK_ERROR_BUFFER_TOO_SMALL) {
        out.resize(needed);
        EXPECT_EQ(ZkEncryptFinal(cipher, nullptr, message.data(), ZkU32(message.size()), out.data(), needed, &needed),
                  0);
        out.resize(needed);
    }
    ZkDestroyAlgorithmObject(&cipher);
    return out;
}

Bytes decrypt(ZkLibCtx *ctx, const Scheme &s, ZkKeyObject *privateKey, const Bytes &ciphertext) {
    ZkBBXAlgorithmInfo digests = bbxDigests();
    ZkAlgorithmObject *cipher = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(ctx, s.cipher, s.algorithm == 3 ? &digests : nullptr, &cipher), 0);
    Bytes out(ciphertext.size());
    ZkU32 written = 0;
    int status = ZkDecryptInit(cipher, privateKey);
    if (status == 0)
        status = ZkDecryptFinal(cipher, nullptr, ciphertext.data(), ZkU32(ciphertext.size()), out.data(),
                                ZkU32(out.size()), &written);
    EXPECT_EQ(status, 0);
    out.resize(status == 0 ? written : 0);
    ZkDestroyAlgorithmObject(&cipher);
    return out;
}

// Each context fills the district from the generator's text, which loads
// and checks every parameter set of every size: seconds in the normal
// build, too long under the sanitizers unless the full fixtures are asked
// for (QBR_FULL_FIXTURES=1).
TEST(IbeOfflineContexts, KeysDerivedInOneContextServeAnother) {
    if (qbr::test::fixtureStride(2) > 1)
        GTEST_SKIP() << "sanitizer build: run with QBR_FULL_FIXTURES=1";
    const std::string &ksinfo = qbr::test::localtest::generatedDir();
    ASSERT_FALSE(ksinfo.empty()) << "tools/make-ksinfo failed";
    TempDir store;
    ASSERT_FALSE(store.path().empty());
    std::vector<Bytes> ciphertexts;
    const Bytes message = {'o', 'f', 'f', 'l', 'i', 'n', 'e', ' ', 'k', 'e', 'y'};

    {
        LocalContext first;
        Transport transport(first.ctx(), ksinfo);
        ASSERT_EQ(transport.status, 0);
        ASSERT_EQ(ZkSetTransportParam(transport.t, ZkTransportParamUserPass, &kCredentials), 0);
        ZkStorageCtx *storage = fileStore(first.ctx(), store.path());
        for (const Scheme &s : kSchemes) {
            SCOPED_TRACE(s.name);
            ZkIdentityObject *id = identityOf(first.ctx(), s);
            ZkKeyObject *key = nullptr, *publicKey = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(first.ctx(), ZkKeyImplMpCtx, nullptr, &key), 0);
            ASSERT_EQ(ZkCreateKeyObject(first.ctx(), ZkKeyImplMpCtx, nullptr, &publicKey), 0);
            EXPECT_EQ(ZkObtainPrivateKeysAndCert(id, nullptr, 0, nullptr, storage, transport.t, nullptr, nullptr, key),
                      0)
                << trail(first);
            EXPECT_EQ(ZkBuildIBEPublicKey(id, ZK_ID_VERSION_DEFAULT, nullptr, storage, transport.t, publicKey), 0)
                << trail(first);
            ciphertexts.push_back(encrypt(first.ctx(), s, publicKey, message));
            ZkDestroyKeyObject(&publicKey);
            ZkDestroyKeyObject(&key);
            ZkDestroyIdentityObject(&id);
        }
        ZkDestroyStorageCtx(&storage);
    }

    // A second context: the same store and credentials; its local test
    // transport is asked for nothing (store-only), and the public keys come
    // from the stored district with no transport at all.
    LocalContext second;
    Transport offline(second.ctx(), ksinfo);
    ASSERT_EQ(offline.status, 0);
    ASSERT_EQ(ZkSetTransportParam(offline.t, ZkTransportParamUserPass, &kCredentials), 0);
    ZkStorageCtx *storage = fileStore(second.ctx(), store.path());
    for (std::size_t i = 0; i < std::size(kSchemes); ++i) {
        const Scheme &s = kSchemes[i];
        SCOPED_TRACE(s.name);
        ZkIdentityObject *id = identityOf(second.ctx(), s);
        ZkKeyObject *key = nullptr, *publicKey = nullptr, *bare = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(second.ctx(), ZkKeyImplMpCtx, nullptr, &key), 0);
        ASSERT_EQ(ZkCreateKeyObject(second.ctx(), ZkKeyImplMpCtx, nullptr, &publicKey), 0);
        ASSERT_EQ(ZkCreateKeyObject(second.ctx(), ZkKeyImplMpCtx, nullptr, &bare), 0);
        ASSERT_EQ(ZkObtainPrivateKeysAndCert(id, nullptr, ZK_OBTAIN_KEY_STORAGE_ONLY, nullptr, storage, offline.t,
                                             nullptr, nullptr, key),
                  0)
            << trail(second);
        EXPECT_EQ(decrypt(second.ctx(), s, key, ciphertexts[i]), message);
        // The second context encrypts to the identity from the stored
        // district alone, and its rebuilt key reads that too.
        ASSERT_EQ(ZkBuildIBEPublicKey(id, ZK_ID_VERSION_DEFAULT, nullptr, storage, nullptr, publicKey), 0)
            << trail(second);
        EXPECT_EQ(decrypt(second.ctx(), s, key, encrypt(second.ctx(), s, publicKey, message)), message);

        // The key's own structure without parameters: an application
        // identity's district comes from the store (and without the store
        // there is none); an e-mail identity's district is not looked up.
        ZkU32 length = 0;
        const ZkDerCoder coder = reinterpret_cast<ZkDerCoder>(key->coder);
        ASSERT_NE(coder, nullptr);
        ASSERT_EQ(ZkDerEncodeKey(second.ctx(), coder, key, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
        ASSERT_NE(key->encoding.data, nullptr);
        // BF keys are stored with 04 || x || y, which the bare BF form does
        // not take: that form holds y alone ({arc}.1.2.1.1).
        const Bytes structure = s.email ? bareBf(key) : Bytes(key->encoding.data, key->encoding.data + key->encoding.len);
        const ZkDerCoderArray list = CorxKeyDerCoders();
        ZkKeyBerInfo withStore{{list.coders, list.count, structure.data(), ZkU32(structure.size())},
                               nullptr, storage, nullptr};
        ZkKeyBerInfo withoutStore{{list.coders, list.count, structure.data(), ZkU32(structure.size())},
                                  nullptr, nullptr, nullptr};
        EXPECT_EQ(ZkSetKeyParam(bare, ZkKeyParamBer, &withoutStore), ZK_ERROR_UNKNOWN_DISTRICT)
            << trail(second);
        EXPECT_EQ(bare->typeWord, 0u);
        ASSERT_EQ(ZkSetKeyParam(bare, ZkKeyParamBer, &withStore), 0) << trail(second);
        EXPECT_EQ(pointsOf(bare, s), pointsOf(key, s));
        if (s.email) {
            // The same key under an identity that names only the domain
            // "localtest.qro": its district would have to be worked out,
            // which decoding a key never does, though the store holds the
            // district and the transport given would serve it.  The
            // identity decoder refuses the unqualified name itself (13),
            // before any lookup.
            ZkKeyObject *unnamed = nullptr;
            ASSERT_EQ(ZkCreateKeyObject(second.ctx(), ZkKeyImplMpCtx, nullptr, &unnamed), 0);
            const Bytes other = withDistrictText(structure, "localtest.qro#1", "localtest.qro");
            ASSERT_FALSE(other.empty());
            ZkKeyBerInfo everything{{list.coders, list.count, other.data(), ZkU32(other.size())}, nullptr, storage,
                                    offline.t};
            EXPECT_EQ(ZkSetKeyParam(unnamed, ZkKeyParamBer, &everything), ZK_ERROR_INVALID_ASSOCIATED_INFO)
                << trail(second);
            EXPECT_EQ(unnamed->typeWord, 0u);
            ZkDestroyKeyObject(&unnamed);
        }
        ZkDestroyKeyObject(&bare);
        ZkDestroyKeyObject(&publicKey);
        ZkDestroyKeyObject(&key);
        ZkDestroyIdentityObject(&id);
    }
    ZkDestroyStorageCtx(&storage);
}

} // namespace
} // namespace ibe_offline_contexts_test
