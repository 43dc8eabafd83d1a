// dsakgtype.cpp - DSA key-pair generation (FIPS 186-4 appendix B.1.1) and
// the pair-wise key test.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"
#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Generates DSA key pairs in two phases and tests that a pair belongs together. ZkKeyPairGenDSA
// and ZkKeyPairGenDSAAndParams only prepare the private key object: prepare stores the sizes, and
// the parameters if given, and installs generateKeyPair as its generate function. When that runs,
// it makes missing parameters, draws x, computes y, loads both key objects through their ordinary
// setters and ends with a trial signature. The same trial is available for existing pairs through
// CorxTestKeyPairDSA, which also finds a random object for it.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/dsa/dsakgtype";

using qbr::ErrorSite;

// What a prepared private key holds until the pair is made: the sizes and,
// when given, the parameters' octets right behind the record.
struct KeyGenData {
    // L and N are used only when the parameters have to be generated; with given ones they are
    // merely stored.
    std::uint32_t L;
    std::uint32_t N;
    ZkItem p, q, g; // empty when the parameters are to be generated
};

// Octets of an integer in a SecureBuffer.
int octetsOf(const ZkMpInt *a, qbr::SecureBuffer &out, ZkItem &item, const char *function) {
    // The item only points into out, so the buffer has to outlive each use of the item.
    std::uint32_t len = 0;
    if (int status = qbr::dsa::octetLength(a, &len); status != 0)
        return status;
    if (!out.allocate(len, function, __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return ZK_ERROR_MEMORY;
    if (int status = qbr::dsa::toFixed(a, out.data(), len); status != 0)
        return status;
    item = ZkItem{out.data(), len};
    return 0;
}

// Runs once per preparation, because it consumes the block in typeCtx. Progress is reported as
// stage 1 at the start, 2 after the random draw and 0 at the end; a nonzero answer from the
// callback ends the generation with that status.
int generateKeyPair(ZkKeyObject *key, ZkKeyObject *publicKey, ZkRandomObject *given, std::uint32_t) {
    ErrorSite err(nullptr, key, kSource, "DSAGenerateKeyPair");
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    ZkRandomObject *random = nullptr;
    // resolveRandom does not record its failures, hence raise here, where calls that record for
    // themselves are followed by pass.
    if (int status = qbr::dsa::resolveRandom(ctx, given, &random); status != 0)
        return err.raise(status, __LINE__);
    const ZkSurrenderCtx *surrender = qbr::dsa::surrenderOf(key);
    // The private key's callback has precedence; the public key's is used only when the private
    // key has none.
    if (surrender == nullptr && publicKey != nullptr)
        surrender = qbr::dsa::surrenderOf(publicKey);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpKeyGen, 0, 1); status != 0)
        return err.raise(status, __LINE__);

    // The preparation leaves the key, which is then loaded as a private key.
    qbr::SecureBuffer genBlock(memory);
    // The buffer takes over the block and must stay in scope to the end: gen is a copy of the
    // record, but its p, q and g still point into this block.
    genBlock.adopt(key->typeCtx, 0);
    const KeyGenData gen = *reinterpret_cast<const KeyGenData *>(genBlock.data());
    // With the pointer and its destroy function cleared, the key can't free the block a second
    // time. typeWord must be 0 as well, or the private set further down would refuse the key as
    // already loaded.
    key->typeCtx = nullptr;
    key->typeCtxDestroy = nullptr;
    key->typeWord = 0;
    key->generate = nullptr;

    ZkParameterObject *params = nullptr;
    // Holds a reference, so it destroys the object created later on whichever path the function
    // leaves. It must outlive the uses of p, q and g, which may point into that object's
    // parameters.
    struct ParamsGuard {
        ZkParameterObject *&params;
        ~ParamsGuard() { ZkDestroyParameterObject(&params); }
    } paramsGuard{params};
    ZkItem p = gen.p, q = gen.q, g = gen.g;
    // An empty p is the sign left by ZkKeyPairGenDSAAndParams that no parameters were given.
    if (p.len == 0) {
        if (int status = ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, key->mpCtx, &params); status != 0)
            return err.pass(status, __LINE__);
        // Parameter generation can take long, so it gets the same callback and can report progress
        // too.
        if (int status = CorxSetObjectSurrenderCtx(params, surrender); status != 0)
            return err.pass(status, __LINE__);
        ZkDSAParamGenInfo sizes{gen.L, gen.N};
        if (int status = ZkGenerateParameters(ZkParamGenImplDSAPrimeSubprime, &sizes, random, params); status != 0)
            return err.pass(status, __LINE__);
        ZkDSAParamsInfo *made = nullptr;
        if (int status = ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&made));
            status != 0)
            return err.pass(status, __LINE__);
        p = made->p;
        q = made->q;
        g = made->g;
    }

    // x = (c mod (q - 1)) + 1 from |q| + 8 bytes; the whole draw is wiped.
    qbr::MpScratch<4> t(key->mpCtx); // p, q, x / g, y
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    qbr::SecureBuffer draw(memory);
    // For a 32-byte q this draws 40 bytes. The 64 surplus bits make the bias of the reduction
    // modulo q - 1 negligible.
    if (!draw.allocate(q.len + 8, "DSAGenerateKeyPair", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = ZkGenerateRandomBytes(random, draw.data(), draw.size()); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpKeyGen, 0, 2); status != 0)
        return err.raise(status, __LINE__);
    const ZkMpIntOps &ops = t.ops();
    ZkMpInt *pi = t[0], *qi = t[1], *x = t[2], *y = t[3];
    if (int status = qbr::dsa::fromItem(q, qi); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::fromItem(p, pi); status != 0)
        return err.pass(status, __LINE__);
    // y has three roles in turn: scratch for q - 1 here, then the base g, then the result g^x mod
    // p. Loading g before this call would lose it.
    if (int status = qbr::dsa::reduceDraw(draw.data(), draw.size(), qi, y, x); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::fromItem(g, y); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModExp(y, x, pi, y); status != 0)
        return err.pass(status, __LINE__);
    // These buffers may go at return, because the setters turn the octets into integers of their
    // own.
    qbr::SecureBuffer xOctets(memory), yOctets(memory);
    ZkItem xi{}, yi{};
    if (int status = octetsOf(x, xOctets, xi, "DSAGenerateKeyPair"); status != 0)
        return err.raise(status, __LINE__);
    if (int status = octetsOf(y, yOctets, yi, "DSAGenerateKeyPair"); status != 0)
        return err.raise(status, __LINE__);

    ZkDSAPublicKeyInfo pub{p, q, g, yi};
    if (int status = ZkKeyParamDSAPublic(publicKey, &pub, ZK_SEL_KEY_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    // y goes along with x, which spares setKey a second modular exponentiation.
    ZkDSAPrivateKeyInfo pri{p, q, g, yi, xi};
    if (int status = ZkKeyParamDSAPrivate(key, &pri, ZK_SEL_KEY_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    // Both keys must be loaded by now, since the test reads the public one back and signs with the
    // private one.
    if (int status = CorxTestDsaKeyPair(ctx, surrender, publicKey, key, random); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpKeyGen, 0, 0); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

// Prepares the key: a KeyGenData with the parameters' octets (or none).
int prepare(ErrorSite &err, ZkKeyObject *key, std::uint32_t L, std::uint32_t N, const ZkDSAParamsInfo *params) {
    // Without parameters nothing follows the record, and the block is just the KeyGenData.
    const std::uint32_t extra = params != nullptr ? params->p.len + params->q.len + params->g.len : 0;
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    const std::uint32_t size = sizeof(KeyGenData) + extra;
    auto *block =
        static_cast<unsigned char *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_NONE, "SetObjectDSAKeyGen", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Zeroing is what makes p, q and g empty when no parameters are given, and generateKeyPair
    // tests for exactly that.
    memory->Memset(block, 0, size, memory);
    auto *gen = reinterpret_cast<KeyGenData *>(block);
    gen->L = L;
    gen->N = N;
    if (params != nullptr) {
        unsigned char *at = block + sizeof(KeyGenData);
        const ZkItem *from[3] = {&params->p, &params->q, &params->g};
        ZkItem *to[3] = {&gen->p, &gen->q, &gen->g};
        for (int i = 0; i < 3; ++i) {
            // The octets are copied, so the caller's parameter object need not live until the pair
            // is generated.
            memory->Memcpy(at, from[i]->data, from[i]->len, memory);
            *to[i] = ZkItem{at, from[i]->len};
            at += from[i]->len;
        }
    }
    key->typeCtx = block;
    // Frees the block if the key is destroyed without ever generating; otherwise generateKeyPair
    // takes it over.
    key->typeCtxDestroy = CorxSimpleCtxDestroy;
    key->typeWord = kCorxDsaKeyGenWord;
    key->generate = generateKeyPair;
    return 0;
}

// Stricter than the test before a plain key load: a leftover typeCtx counts as well, since prepare
// would overwrite the pointer and leak the block.
bool empty(const ZkKeyObject *key) { return key->typeWord == 0 && key->data == nullptr && key->typeCtx == nullptr; }

// Counts the bits of the value, not of its octets: a 128-byte p whose first octet is 0x7f has 1023
// bits and so fails the size check.
int bitsOf(ZkMpIntCtx *mpCtx, const ZkItem &item, std::uint32_t &bits) {
    qbr::MpScratch<1> t(mpCtx);
    if (int status = t.status(); status != 0)
        return status;
    if (int status = qbr::dsa::fromItem(item, t[0]); status != 0)
        return status;
    int value = 0;
    if (int status = qbr::mpBits(t[0], value); status != 0)
        return status;
    bits = static_cast<std::uint32_t>(value);
    return 0;
}

} // namespace

// Only prepares the key with existing parameters. The random object and the second key are ignored
// here; generateKeyPair receives its own when it runs.
extern "C" ZK_EXPORT int ZkKeyPairGenDSA(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *,
                                         ZkKeyObject *) {
    auto *params = static_cast<ZkParameterObject *>(info);
    return qbr::Entry(kSource, "ZkKeyPairGenDSA")
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return empty(key); }, ZK_ERROR_INVALID_SET)
        .check(params != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            ZkDSAParamsInfo *read = nullptr;
            if (int status = ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&read));
                status != 0)
                return err.raise(status == ZK_ERROR_GET_INFO_UNAVAILABLE ? ZK_ERROR_INVALID_ASSOCIATED_INFO : status,
                                 __LINE__);
            std::uint32_t L = 0, N = 0;
            if (int status = bitsOf(key->mpCtx, read->p, L); status != 0)
                return err.pass(status, __LINE__);
            if (int status = bitsOf(key->mpCtx, read->q, N); status != 0)
                return err.pass(status, __LINE__);
            if (!qbr::dsa::allowedBitSizes(L, N))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            return prepare(err, key, L, N, read);
        });
}

extern "C" ZK_EXPORT int ZkKeyPairGenDSAAndParams(ZkKeyObject *key, void *info, ZkU32 selector, ZkRandomObject *,
                                                  ZkKeyObject *) {
    const auto *L = static_cast<const ZkU32 *>(info);
    // Worked out before the checks run, so NULL has to be handled here. NULL or an unlisted L
    // gives 0, which the check below refuses before the lambda reads *L. A 2048-bit L gets a
    // 224-bit N; the 256-bit choice needs ready parameters and ZkKeyPairGenDSA.
    const ZkU32 N = L == nullptr ? 0 : *L == 1024 ? 160 : *L == 2048 ? 224 : *L == 3072 ? 256 : 0;
    return qbr::Entry(kSource, "ZkKeyPairGenDSAAndParams")
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return empty(key); }, ZK_ERROR_INVALID_SET)
        .check(N != 0, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->mpCtx != nullptr; }, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) { return prepare(err, key, *L, N, nullptr); });
}

// The signer is created before the verifier, and the test passes only if the signature made with
// the private key verifies under the public one.
int CorxTestDsaKeyPair(ZkLibCtx *ctx, const ZkSurrenderCtx *surrender, ZkKeyObject *publicKey,
                       ZkKeyObject *privateKey, ZkRandomObject *random) {
    ErrorSite err(ctx, nullptr, kSource, "CorxTestDsaKeyPair");
    ZkDSAPublicKeyInfo *pub = nullptr;
    if (int status = ZkGetKeyParam(publicKey, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&pub)); status != 0)
        return err.pass(status, __LINE__);
    // The digest kind follows the length of q: 28 bytes means SHA-224, 32 SHA-256, and otherwise
    // SHA-1. No message is hashed; random bytes stand in for the digest.
    const ZkU32 kind = pub->q.len == 28 ? ZK_DIGEST_ID_SHA224 : pub->q.len == 32 ? ZK_DIGEST_ID_SHA256
                                                                                  : ZK_DIGEST_ID_SHA1;
    unsigned char digest[32];
    // A DER signature for a 32-byte q needs at most 72 bytes: two integers of 2 + 33 bytes and a
    // 2-byte sequence header.
    unsigned char signature[128];
    struct Wipe {
        unsigned char *a, *b;
        ~Wipe() {
            OPENSSL_cleanse(a, 32);
            OPENSSL_cleanse(b, 128);
        }
    } wipe{digest, signature};
    if (int status = ZkGenerateRandomBytes(random, digest, sizeof digest); status != 0)
        return err.pass(status, __LINE__);
    // Of the 32 random bytes only as many as q has are signed, such as 20 for a 160-bit q.
    const ZkU32 digestLength = pub->q.len;
    const ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *signer = nullptr, *verifier = nullptr;
    // References again, so an early return destroys whichever objects exist at that moment.
    struct Objects {
        ZkAlgorithmObject *&a, *&b;
        ~Objects() {
            ZkDestroyAlgorithmObject(&a);
            ZkDestroyAlgorithmObject(&b);
        }
    } objects{signer, verifier};
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSASign, const_cast<ZkSignatureForm *>(&form),
                                             &signer);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxSetObjectSurrenderCtx(signer, surrender); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 signatureLength = 0;
    if (int status = ZkSign(signer, privateKey, random, kind, digest, digestLength, signature, sizeof signature,
                            &signatureLength);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSAVerify, const_cast<ZkSignatureForm *>(&form),
                                             &verifier);
        status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxSetObjectSurrenderCtx(verifier, surrender); status != 0)
        return err.pass(status, __LINE__);
    int verified = 0;
    const int status = ZkVerifySignature(verifier, publicKey, random, kind, digest, digestLength, signature,
                                         signatureLength, &verified);
    // A signature the public key's sizes cannot even read is no match either.
    if (status == ZK_ERROR_INVALID_INPUT || status == ZK_ERROR_INVALID_INPUT_LENGTH || (status == 0 && verified == 0))
        return err.raise(ZK_ERROR_UNMATCHED_KEY_PAIR, __LINE__);
    // What remains is either 0 with a verified signature or an unrelated failure, which keeps its
    // own status and is not reported as a mismatch.
    return err.pass(status, __LINE__);
}

int CorxTestKeyPairDSA(ZkLibCtx *ctx, const ZkSurrenderCtx *surrender, std::uint32_t, ZkKeyObject *publicKey,
                       ZkKeyObject *privateKey, ZkRandomObject *random) {
    ErrorSite err(ctx, nullptr, kSource, "CorxTestKeyPairDSA");
    ZkRandomObject *chosen = nullptr;
    if (qbr::dsa::resolveRandom(ctx, random, &chosen) == 0)
        return err.pass(CorxTestDsaKeyPair(ctx, surrender, publicKey, privateKey, chosen), __LINE__);
    // An object the caller passed in is never silently replaced: if it was refused, that is the
    // error. Only a missing or unusable context default leads on to the temporary generator.
    if (random != nullptr)
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    // Never the fixed-seed generator: a signature under a predictable k
    // would give x away.
    ZkRandomObject *temporary = nullptr;
    if (ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &temporary) != 0)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    const int status = CorxTestDsaKeyPair(ctx, surrender, publicKey, privateKey, temporary);
    // Destroyed before the status is looked at, so it goes away whether or not the test passed.
    ZkDestroyRandomObject(&temporary);
    return err.pass(status, __LINE__);
}
