// The FPE object's inits from identities against the loopback key server:
// each equals the key init under the server's key of the identity
// (HMAC-SHA256 of its DER under the test master, computed here), the key
// comes once and then from the store, social-security numbers under two
// identities, the outer layer undone with the second identity alone, and
// the refusals of the identity path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_transport_curl.h"
#include "symkey_support.h"

namespace fpe_identity_loopback_test { // file-local names, distinct in a unity build
namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;

// Owns one FPE object for the length of a test. Copying is off because two owners would destroy
// the same handle. Locals of a test body go before TearDown and the fixture's members, so the
// object never outlives the transport or the library context.
struct Fpe {
    ZkFPEObject *o = nullptr;
    Fpe() = default;
    Fpe(const Fpe &) = delete;
    Fpe &operator=(const Fpe &) = delete;
    ~Fpe() { ZkDestroyFPEObject(&o); }
};

// Protects or reads back one text. Both directions default to the same tweak, as a round trip
// returns the clear text only under the tweak that protected it.
std::string run(ZkFPEObject *object, bool encrypt, const std::string &text, const std::string &tweak = "t") {
    // Room enough to need no length query first: an 11-character number gets 11 * 4 + 16 = 60
    // bytes.
    std::vector<unsigned char> out(text.size() * 4 + 16);
    ZkU32 length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const auto *tw = reinterpret_cast<const unsigned char *>(tweak.data());
    const int status =
        encrypt ? ZkFPEncrypt(object, nullptr, tw, ZkU32(tweak.size()), in, ZkU32(text.size()), out.data(),
                              ZkU32(out.size()), &length)
                : ZkFPDecrypt(object, nullptr, tw, ZkU32(tweak.size()), in, ZkU32(text.size()), out.data(),
                              ZkU32(out.size()), &length);
    // EXPECT, because the ASSERT macros return without a value and cannot stand in a function that
    // returns a string.
    EXPECT_EQ(status, 0) << text;
    return std::string(reinterpret_cast<const char *>(out.data()), length);
}

class FpeIdentityLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so without the server each
        // test fails here and not in some later init.
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        // Held in a local so that the pointer taken by c_str() stays valid through the create
        // call.
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    }
    // Runs before the fixture's members are destroyed, so the transport goes while the library
    // context of sc still exists.
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    // Makes an identity with a fresh name whose suffix is the key size in bytes, e.g.
    // "symkey-key-16" for 128 bits and "symkey-key-32" for 256. The request counts rely on no
    // other identity sharing the encoding. A failed ASSERT in here leaves only this helper, and
    // the calling test goes on.
    void identity(Identity &id, ZkU32 algorithm, ZkU32 keySize = 128) {
        const std::string name = KeyServer::unique("symkey-key-" + std::to_string(keySize / 8)) + "@d1.localhost";
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(makeIdentity(sc.ctx(), id, name, algorithm, keySize, "d1.localhost#5", host), 0);
        // Asks for the encoding without an output buffer, so "too small" is the good answer: the
        // identity encodes, which serverKey and requests depend on.
        ZkU32 length = 0;
        ASSERT_EQ(ZkEncodeIdentity(id.id, 4, nullptr, nullptr, nullptr, nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    }
    // A key object holding the server's key of id.
    void serverKeyObject(Key &key, const Identity &id, std::size_t length) {
        // The length is in bytes while identities state theirs in bits, hence the callers' keySize
        // / 8 and the plain 16.
        Bytes bytes = serverKey(id.encoding(), length);
        ZkItem item{bytes.data(), ZkU32(bytes.size())};
        ASSERT_EQ(ZkSetKeyParam(key.key, ZkKeyParamAES, &item), 0);
    }
    // Null identities are passed on as null, which the refusal checks need. Both directions share
    // one policy, storage and transport, so a key fetched by one init can be found by the next.
    int initId(ZkFPEObject *o, bool encrypt, Identity *one, Identity *two) {
        auto *i1 = one != nullptr ? one->id : nullptr;
        auto *i2 = two != nullptr ? two->id : nullptr;
        return encrypt ? ZkFPEncryptInit(o, i1, i2, nullptr, policy.p, storage.s, transport, nullptr, 0)
                       : ZkFPDecryptInit(o, i1, i2, nullptr, policy.p, storage.s, transport, nullptr, 0);
    }
    // Counts the key requests the server saw for this identity by searching for its encoding in
    // hex. The match is on literal text, including the quotes and the space after the colon.
    std::size_t requests(const Identity &id) const {
        return server.requests("\"symkey_id\": \"" + hex(id.encoding()) + "\"").size();
    }

    KeyServer &server = KeyServer::get();
    // Must stay ahead of storage and policy: their initializers call sc.ctx(), and members are
    // destroyed in reverse order, so the context goes last.
    SymContext sc;
    Storage storage{sc.ctx()};
    Policy policy{sc.ctx(), 600, 7200};
    ZkTransportCtx *transport = nullptr;
};

TEST_F(FpeIdentityLoopback, IdentityInitEqualsKeyInitUnderTheFetchedKey) {
    struct Case {
        ZkU32 algorithm;
        ZkU32 keySize;
    };
    const std::vector<std::string> values = {"Hello World 2026", "abc", "4111-1111-1111-1111", "Zz9"};
    for (const Case &c : std::vector<Case>{{ZK_ID_ALG_FPE, 128}, {ZK_ID_ALG_FPE, 256}, {ZK_ID_ALG_FFX, 128}}) {
        SCOPED_TRACE(std::to_string(c.algorithm) + "/" + std::to_string(c.keySize));
        Identity id;
        identity(id, c.algorithm, c.keySize);
        Fpe byId, byKey, back;
        ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplLettersNumbers, nullptr, &byId.o), 0);
        ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplLettersNumbers, nullptr, &byKey.o), 0);
        ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplLettersNumbers, nullptr, &back.o), 0);
        // The first init for this name has to ask the server. The decrypting init below comes
        // second and must add no request.
        ASSERT_EQ(initId(byId.o, true, &id, nullptr), 0);
        Key key(sc.ctx());
        serverKeyObject(key, id, c.keySize / 8);
        // The algorithm is named here but not in initId, so equal output also shows that the
        // identity init took the cipher from the identity.
        ASSERT_EQ(ZkFPEncryptInitKey(byKey.o, c.algorithm, key.key, 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(initId(back.o, false, &id, nullptr), 0);
        for (const std::string &v : values) {
            const std::string protectedText = run(byId.o, true, v);
            EXPECT_EQ(protectedText, run(byKey.o, true, v));
            EXPECT_NE(protectedText, v);
            EXPECT_EQ(run(back.o, false, protectedText), v);
        }
        EXPECT_EQ(requests(id), 1u) << "the decrypting object's key came from the store";
    }
}

TEST_F(FpeIdentityLoopback, SocialSecurityNumbersUnderTwoIdentities) {
    Identity inner, outer;
    // Inner and outer differ in name and in algorithm, so swapping the two layers would show in
    // the comparison with byKeys.
    identity(inner, ZK_ID_ALG_FPE);
    identity(outer, ZK_ID_ALG_FFX);
    ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
    Fpe enc, dec, outerOnly, byKeys;
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &enc.o), 0);
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &dec.o), 0);
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &byKeys.o), 0);
    ZkFPESocialSecurityNumbersInfo mode4{ZK_FPE_SSN_MODE_OUTER_ONLY};
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &mode4, &outerOnly.o), 0);
    ASSERT_EQ(initId(enc.o, true, &inner, &outer), 0);
    ASSERT_EQ(initId(dec.o, false, &inner, &outer), 0);
    Key k1(sc.ctx()), k2(sc.ctx());
    serverKeyObject(k1, inner, 16);
    serverKeyObject(k2, outer, 16);
    // Same order as the identities: the first key and algorithm belong to inner, the second to
    // outer.
    ASSERT_EQ(ZkFPEncryptInitKey(byKeys.o, ZK_FPE_ALG_FPE_CHOOSE, k1.key, ZK_FPE_ALG_FFX, k2.key, nullptr, nullptr, 0),
              0);
    // Mode 4 takes the second identity alone, and only to decrypt.
    EXPECT_EQ(initId(outerOnly.o, true, nullptr, &outer), ZK_ERROR_NULL_ARG);
    // The same object accepts a decrypting init after the refused encrypting one.
    ASSERT_EQ(initId(outerOnly.o, false, nullptr, &outer), 0);
    const std::string ssn = "123-45-6789";
    const std::string sealed = run(enc.o, true, ssn);
    EXPECT_EQ(sealed, run(byKeys.o, true, ssn));
    EXPECT_EQ(run(dec.o, false, sealed), ssn);
    const std::string outerUndone = run(outerOnly.o, false, sealed);
    // With only the outer layer undone, "123-45-6789" reads "xxx-xx-6789": the first five digits
    // are masked, and the last four are already clear.
    EXPECT_EQ(outerUndone.substr(0, 6), "xxx-xx") << outerUndone;
    EXPECT_EQ(outerUndone.substr(6), "-6789");
}

TEST_F(FpeIdentityLoopback, RefusalsOfTheIdentityPath) {
    Identity id;
    identity(id, ZK_ID_ALG_FPE);
    Fpe letters;
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplLettersNumbers, nullptr, &letters.o), 0);
    EXPECT_EQ(initId(nullptr, true, &id, nullptr), ZK_ERROR_NULL_ARG);
    // An identity in second place does not make up for a missing first one in this format.
    EXPECT_EQ(initId(letters.o, true, nullptr, &id), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(initId(letters.o, false, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    Identity empty;
    ASSERT_EQ(ZkCreateIdentityObject(sc.ctx(), ZkIdentityImplBasic, nullptr, &empty.id), 0);
    // A non-null identity with nothing set gets a different status from a null one.
    EXPECT_EQ(initId(letters.o, true, &empty, nullptr), ZK_ERROR_INVALID_ID_OBJ);
    // A key number on a format that takes none.
    id.id->record->keyNumber = 7;
    EXPECT_EQ(initId(letters.o, true, &id, nullptr), ZK_ERROR_INVALID_ID_OBJ);
    id.id->record->keyNumber = 0;
    // Social-security numbers take FFX or FPE identities only.
    Identity cbc;
    identity(cbc, ZK_ID_ALG_AES_CBC);
    ZkFPESocialSecurityNumbersInfo all{ZK_FPE_SSN_MODE_ALL};
    Fpe ssn;
    ASSERT_EQ(ZkCreateFPEObject(sc.ctx(), ZkFPEImplSocialSecurityNumbers, &all, &ssn.o), 0);
    EXPECT_EQ(initId(ssn.o, true, &cbc, nullptr), ZK_ERROR_INVALID_ALGORITHM);
    // The algorithm is refused before any key is fetched, so the server saw no request.
    EXPECT_EQ(requests(cbc), 0u);
    // A key the server refuses leaves the object as it was.
    Identity refused;
    // Built without the helper because the name has to differ: algorithm, key size, district and
    // host match what the helper would use, so the name alone brings the refusal.
    const std::string name = KeyServer::unique("symkey-h401-16") + "@d1.localhost";
    ASSERT_EQ(makeIdentity(sc.ctx(), refused, name, ZK_ID_ALG_FPE, 128, "d1.localhost#5",
                           "keys.d1.localhost:" + std::to_string(server.port("good"))),
              0);
    EXPECT_EQ(initId(letters.o, true, &refused, nullptr), ZK_ERROR_AUTHORIZATION_DENIED);
}

} // namespace
} // namespace fpe_identity_loopback_test
