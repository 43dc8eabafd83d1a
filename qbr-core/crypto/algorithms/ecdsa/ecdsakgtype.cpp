// ecdsakgtype.cpp - ECDSA key-pair generation and the pair-wise key test.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Generates an ECDSA key pair in two stages. ZkKeyPairGenECDSA only prepares the private key
// object: it stores the chosen size in the type context and installs generatePair as the callback.
// When that callback runs, it draws random bytes, loads them as d into the private key, loads the
// resulting Q into the public key, and has CorxTestEcdsaKeyPair sign and verify with the pair. The
// prepared state is given up between the draw and the first load, so one preparation serves one
// generation.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ecdsa/ecdsakgtype";

using qbr::ErrorSite;
using qbr::ObjectKind;

// The generation info a prepared key keeps (its type context).
struct KeyGenData {
    std::int32_t sizeWord;
    // Byte length taken from the curve table at preparation, which spares the callback a second
    // lookup.
    std::uint32_t length;
};

// Destroys the held random object on every way out of a scope. The create call writes through
// place(), and copying is deleted because two owners would destroy the same object.
class RandomOwner {
public:
    RandomOwner() = default;
    RandomOwner(const RandomOwner &) = delete;
    RandomOwner &operator=(const RandomOwner &) = delete;
    ~RandomOwner() { ZkDestroyRandomObject(&random_); }
    ZkRandomObject **place() { return &random_; }

private:
    ZkRandomObject *random_ = nullptr;
};

// The same ownership for an algorithm object, with get() for calls that only use it.
class AlgorithmOwner {
public:
    AlgorithmOwner() = default;
    AlgorithmOwner(const AlgorithmOwner &) = delete;
    AlgorithmOwner &operator=(const AlgorithmOwner &) = delete;
    ~AlgorithmOwner() { ZkDestroyAlgorithmObject(&object_); }
    ZkAlgorithmObject **place() { return &object_; }
    ZkAlgorithmObject *get() const { return object_; }

private:
    ZkAlgorithmObject *object_ = nullptr;
};

// The generate callback of a prepared private key.
int generatePair(ZkKeyObject *privateKey, ZkKeyObject *publicKey, ZkRandomObject *random, std::uint32_t) {
    const ErrorSite err(nullptr, privateKey, kSource, "ECDSAGenerateKeyPair");
    if (publicKey == nullptr || privateKey->typeCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // Taken by value because the type context is destroyed further down, while the size word is
    // still needed for both loads.
    const KeyGenData gen = *static_cast<const KeyGenData *>(privateKey->typeCtx);
    ZkLibCtx *ctx = qbr::header(privateKey)->libCtx;
    if (int status = qbr::ecdsa::resolveRandom(err, ctx, random); status != 0)
        return status;
    // The private key's surrender context comes first; the public key's serves only when the
    // private key has none.
    ZkSurrenderCtx *surrender = qbr::header(privateKey)->surrender;
    if (surrender == nullptr)
        surrender = qbr::header(publicKey)->surrender;
    // A non-zero answer ends the generation and becomes the status. Up to the end of the draw such
    // a stop leaves both key objects as they were, the private one still prepared.
    if (int answer = qbr::ecdsa::reportProgress(surrender, qbr::ecdsa::kOpKeyGen, 0, 1); answer != 0)
        return err.raise(answer, __LINE__);

    // v + 8 bytes, drawn again while the first is zero; wiped on every path.
    unsigned char draw[qbr::ecdsa::kMaxLength + 8];
    // Clears the whole array, not just the drawn part. OPENSSL_cleanse is used because a plain
    // memset of a dying local may be dropped by the compiler.
    struct Wipe {
        unsigned char *p;
        std::size_t n;
        ~Wipe() { OPENSSL_cleanse(p, n); }
    } wipe{draw, sizeof(draw)};
    // The 8 bytes beyond the curve length keep the bias of the later reduction negligible. With a
    // length of 32, 40 bytes are drawn.
    const std::uint32_t drawLength = gen.length + 8;
    do {
        if (int status = ZkGenerateRandomBytes(random, draw, drawLength); status != 0)
            return err.pass(status, __LINE__);
    } while (draw[0] == 0);
    if (int answer = qbr::ecdsa::reportProgress(surrender, qbr::ecdsa::kOpKeyGen, 0, 2); answer != 0)
        return err.raise(answer, __LINE__);

    // The prepared state goes: the private key is loaded in its place.
    if (privateKey->typeCtxDestroy != nullptr)
        privateKey->typeCtxDestroy(privateKey, privateKey->typeCtx);
    // Clearing both pointers keeps the destroyed context from being freed again, and a zero
    // typeWord takes away the mark that makes a key count as loaded.
    privateKey->typeCtx = nullptr;
    privateKey->typeCtxDestroy = nullptr;
    privateKey->typeWord = 0;

    // The draw is longer than a private value, so reduceD is needed to bring it into range. Q is
    // left out, and the load has to produce it from d.
    qbr::ecdsa::LoadRequest load;
    load.sizeWord = gen.sizeWord;
    load.d = draw;
    load.dLength = drawLength;
    load.reduceD = true;
    if (int status = qbr::ecdsa::loadKey(err, privateKey, load); status != 0)
        return status;
    // Q is borrowed from the private key's own data, so the private load must come first and that
    // key must stay loaded during the public one.
    const qbr::ecdsa::KeyData *made = qbr::ecdsa::keyDataOf(privateKey, true);
    qbr::ecdsa::LoadRequest pub;
    pub.sizeWord = gen.sizeWord;
    pub.Q = &made->info.Q;
    if (int status = qbr::ecdsa::loadKey(err, publicKey, pub); status != 0)
        return status;
    // Both keys are loaded by now. A failed test is reported as the status of the generation.
    if (int status = CorxTestEcdsaKeyPair(ctx, surrender, publicKey, privateKey, random); status != 0)
        return err.pass(status, __LINE__);
    if (int answer = qbr::ecdsa::reportProgress(surrender, qbr::ecdsa::kOpKeyGen, 0, 0); answer != 0)
        return err.raise(answer, __LINE__);
    return 0;
}

} // namespace

// The random object and the second key are not used at this stage; generatePair receives its own
// when it is called.
extern "C" ZK_EXPORT int ZkKeyPairGenECDSA(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *,
                                           ZkKeyObject *) {
    const auto *size = static_cast<const std::int32_t *>(info);
    return qbr::Entry(kSource, "ZkKeyPairGenECDSA")
        .object(key, ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return key->typeWord == 0 && key->data == nullptr; }, ZK_ERROR_INVALID_SET)
        .check(size != nullptr && qbr::ecdsa::findCurve(*size) != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = qbr::memoryOf(key);
            // Nothing in the key changes until the allocation has succeeded, so running out of
            // memory leaves it empty.
            auto *gen = static_cast<KeyGenData *>(
                qbr::tableAlloc(memory, sizeof(KeyGenData), ZK_MEM_FLAG_OWNED_COPY, "ZkKeyPairGenECDSA", __LINE__));
            if (gen == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            *gen = KeyGenData{*size, qbr::ecdsa::findCurve(*size)->length};
            key->typeCtx = gen;
            key->typeCtxDestroy = CorxSimpleCtxDestroy;
            // The non-zero word makes the key count as occupied: a second preparation and a
            // parameter set are both refused from here on.
            key->typeWord = qbr::ecdsa::kKeyGenWord;
            key->generate = generatePair;
            return 0;
        });
}

int CorxTestEcdsaKeyPair(ZkLibCtx *ctx, ZkSurrenderCtx *surrender, ZkKeyObject *publicKey,
                         ZkKeyObject *privateKey, ZkRandomObject *random) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxTestEcdsaKeyPair");
    const qbr::ecdsa::KeyData *pub = qbr::ecdsa::keyDataOf(publicKey, false);
    if (pub == nullptr || qbr::ecdsa::keyDataOf(privateKey, true) == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // Never a fixed-seed generator: a signature under a predictable k gives
    // the private key away.
    RandomOwner temporary;
    // The caller's generator is preferred, then the one in the library context, and last a
    // temporary auto-seeded one that lives until this function returns.
    if (random == nullptr)
        random = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::RandomObject)));
    if (random == nullptr) {
        if (int status = ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, temporary.place()); status != 0)
            return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
        random = *temporary.place();
    }
    // The digest kind must come from the curve, since checkSignatureInput rejects a kind that
    // belongs to another curve.
    const std::uint32_t kind = pub->curve.spec->digestKind;
    const std::uint32_t digestLength = qbr::ecdsa::digestLengthOf(kind);
    // Random bytes stand in for a digest. All 32 are filled, but only the first digestLength are
    // signed, so no kind may need more than 32.
    unsigned char digest[32];
    // Room for the longest DER form: two integers of v + 3 bytes and a 2-byte header, which for v
    // = 32 makes 2 * 35 + 2 = 72.
    unsigned char signature[2 * qbr::ecdsa::kMaxLength + 8];
    struct Wipe {
        unsigned char *a;
        unsigned char *b;
        ~Wipe() {
            OPENSSL_cleanse(a, 32);
            OPENSSL_cleanse(b, 2 * qbr::ecdsa::kMaxLength + 8);
        }
    } wipe{digest, signature};
    if (int status = ZkGenerateRandomBytes(random, digest, sizeof(digest)); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 form = ZK_SIGNATURE_FORM_DER;
    AlgorithmOwner signer;
    AlgorithmOwner verifier;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &form, signer.place());
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &form, verifier.place());
        status != 0)
        return err.pass(status, __LINE__);
    // Gives the caller's surrender context to both objects, so the progress reports made while
    // signing and verifying can reach it.
    CorxSetObjectSurrenderCtx(signer.get(), surrender);
    CorxSetObjectSurrenderCtx(verifier.get(), surrender);
    ZkU32 length = 0;
    if (int status = ZkSign(signer.get(), privateKey, random, kind, digest, digestLength, signature,
                            sizeof(signature), &length);
        status != 0)
        return err.pass(status, __LINE__);
    // A signature that does not match is not an error status: the call returns 0 and leaves this
    // at 0, so it needs its own test.
    int verified = 0;
    if (int status = ZkVerifySignature(verifier.get(), publicKey, nullptr, kind, digest, digestLength, signature,
                                       length, &verified);
        status != 0)
        return err.pass(status, __LINE__);
    if (verified == 0)
        return err.raise(ZK_ERROR_UNMATCHED_KEY_PAIR, __LINE__);
    return 0;
}
