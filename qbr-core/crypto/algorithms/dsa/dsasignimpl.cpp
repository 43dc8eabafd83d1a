// dsasignimpl.cpp - DSA signing and verification (FIPS 186-4 section 4.6
// and 4.7) and the two signature forms.
#include <cstdint>

#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"
#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/algorithms/dsa/dsasign.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Signs and verifies digests with DSA and converts signatures to and from DER. makeSigner fills an
// algorithm object with a class context whose hooks point at the functions here, and a Scheme that
// remembers the signature form. For signing, checkSignatureInput must run before signData: it
// checks the key and digest, tells the buffer size and settles the random object. verifyData does
// its own checks and keeps a signature that does not match (status 0, *verified 0) apart from
// input it cannot process (an error status). Both directions cut the digest to the length of q in
// the same way.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/dsa/dsasignimpl";
constexpr std::uint32_t kSignAttempts = 100;

using qbr::ErrorSite;

struct Scheme {
    ZkSignatureForm form;
    ZkAlgorithmObject *digest; // made on first use
};

// Meant for objects set up by makeSigner, which puts a Scheme in this slot.
Scheme *schemeOf(ZkAlgorithmObject *object) {
    return static_cast<Scheme *>(qbr::signCtxOf(object)->scheme);
}

int destroyScheme(ZkObject *object, void *context) {
    auto *scheme = static_cast<Scheme *>(context);
    if (scheme != nullptr) {
        ZkDestroyAlgorithmObject(&scheme->digest);
        qbr::wipeFree(qbr::memoryOf(object), scheme);
    }
    return 0;
}

// The scheme and format info go before ctx, because the pointers to them and their destroy hooks
// are inside it. makeSigner also calls this directly when the context could not be installed.
int destroySignCtx(ZkObject *object, void *context) {
    auto *ctx = static_cast<CorxSignClassCtx *>(context);
    if (ctx == nullptr)
        return 0;
    if (ctx->SchemeDestroy != nullptr)
        ctx->SchemeDestroy(object, ctx->scheme);
    if (ctx->FormatInfoDestroy != nullptr)
        ctx->FormatInfoDestroy(object, ctx->formatInfo);
    qbr::wipeFree(qbr::memoryOf(object), ctx);
    return 0;
}

// Digest length in octets, with 0 for a kind that cannot be signed here; checkDigest turns that 0
// into an error.
int digestLengthOf(std::uint32_t kind) {
    switch (kind) {
    case ZK_DIGEST_ID_SHA1: return 20;
    case ZK_DIGEST_ID_SHA224: return 28;
    case ZK_DIGEST_ID_SHA256: return 32;
    default: return 0;
    }
}

// The digest kind and length rule of signing and verifying.
int checkDigest(const ErrorSite &err, const CorxSignClassCtx *ctx, const unsigned char *digest,
                std::uint32_t digestLength) {
    // The expected length follows from the kind set in the context, not from the caller: with
    // SHA-1, which makeSigner sets, a digest of other than 20 octets is refused.
    const int expected = digestLengthOf(ctx->digestAlgorithm);
    if (expected == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (digestLength != static_cast<std::uint32_t>(expected))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    if (digest == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return 0;
}

// The length of q in octets, 20 for a 160-bit q. It is also the width of r and of s in the raw
// form.
std::uint32_t qLength(const CorxDSAKeyData *data) {
    std::uint32_t len = 0;
    qbr::dsa::octetLength(data->q, &len);
    return len;
}

int getDigestObject(ZkAlgorithmObject *object, ZkAlgorithmObject **digest, ZkU32) {
    ErrorSite err(nullptr, object, kSource, "DSAGetDigestObject");
    Scheme *scheme = schemeOf(object);
    // The digest object is created once and stays with the scheme, which destroys it; the caller
    // only borrows the pointer. After a failed creation a later call tries again.
    if (scheme->digest == nullptr)
        if (int status = ZkCreateAlgorithmObject(qbr::header(object)->libCtx, ZkAlgorithmImplSHA1, nullptr,
                                                 &scheme->digest);
            status != 0)
            return err.pass(status, __LINE__);
    *digest = scheme->digest;
    return 0;
}

// Runs before signData, which relies on it: signData uses the key data without testing it for NULL
// and draws from the random object settled here.
int checkSignatureInput(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject **random,
                        const unsigned char *digest, ZkU32 digestLength, ZkU32 *signatureLength) {
    ErrorSite err(nullptr, object, kSource, "DSACheckSignatureInput");
    CorxSignClassCtx *ctx = qbr::signCtxOf(object);
    const CorxDSAKeyData *data = CorxDsaKeyDataOf(privateKey, true);
    if (data == nullptr || privateKey->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int status = checkDigest(err, ctx, digest, digestLength); status != 0)
        return status;
    // The DER figure is an upper bound: 2 octets of sequence header, and for each integer 2 of
    // header, 1 possible sign octet and q of value. A 20-octet q gives 40 raw or 48 for DER;
    // signData later sets the true length.
    const std::uint32_t q = qLength(data);
    *signatureLength = schemeOf(object)->form == ZK_SIGNATURE_FORM_RAW ? 2 * q : 2 * q + 8;
    // random is both input and output: the object the caller gave, if any, is replaced by the one
    // to use.
    if (int status = qbr::dsa::resolveRandom(qbr::header(object)->libCtx, *random, random); status != 0)
        return err.raise(status, __LINE__);
    ctx->signedDigestLength = digestLength;
    return 0;
}

// One signature with the nonce drawn from random; *done false asks for
// another attempt (k without inverse, r = 0 or s = 0).
int signOnce(const ErrorSite &err, const CorxDSAKeyData *key, ZkRandomObject *random, const ZkMpInt *z,
             qbr::SecureBuffer &draw, qbr::MpScratch<5> &t, bool &done) {
    // Computes r = (g^k mod p) mod q and s = k^-1 * (x * r + z) mod q. With p = 23, q = 11, g = 4,
    // x = 5, z = 6 and k = 3: 64 mod 23 = 18, so r = 7; k^-1 = 4 and 5 * 7 + 6 = 41 = 8 mod 11, so
    // s = 32 mod 11 = 10. With z = 9 the sum is 44, s is 0 and another k is needed.
    const ZkMpIntOps &ops = t.ops();
    ZkMpInt *k = t[0], *r = t[1], *s = t[2], *kinv = t[3], *tmp = t[4];
    done = false;
    // Each attempt needs fresh octets: two signatures made with the same k for different digests
    // reveal x. The draw is 8 octets longer than q, which keeps the bias left by the reduction
    // very small.
    if (int status = ZkGenerateRandomBytes(random, draw.data(), draw.size()); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::reduceDraw(draw.data(), draw.size(), key->q, tmp, k); status != 0)
        return err.pass(status, __LINE__);
    // g^k mod p with the exponent-independent exponentiation (p is odd).
    if (int status = ops.ModExp(key->g, k, key->p, r); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(r, key->q, r); status != 0)
        return err.pass(status, __LINE__);
    int cls = 0;
    if (int status = ops.EvenOddZeroPositiveNegative(r, &cls); status != 0)
        return err.pass(status, __LINE__);
    // With r = 0 the term x * r vanishes and s would not depend on the private key. Status 0 with
    // done still false makes signData try again.
    if (cls == ZK_MP_INT_ZERO)
        return 0;
    // k^-1 mod q in time independent of k.
    if (int status = ops.ModInvert(k, key->q, kinv); status != 0)
        return status == ZK_ERROR_NO_INVERSE ? 0 : err.pass(status, __LINE__);
    if (int status = ops.Multiply(key->x, r, tmp); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Add(tmp, z, tmp); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(tmp, key->q, tmp); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Multiply(kinv, tmp, s); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(s, key->q, s); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.EvenOddZeroPositiveNegative(s, &cls); status != 0)
        return err.pass(status, __LINE__);
    // s = 0 has no inverse, so a verifier could not use it; done stays false then.
    done = cls != ZK_MP_INT_ZERO;
    return 0;
}

int signData(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject *random, const unsigned char *digest,
             ZkU32 length, unsigned char *signature, ZkU32 *signatureLength) {
    ErrorSite err(nullptr, object, kSource, "DSASignData");
    const ZkSurrenderCtx *surrender = qbr::dsa::surrenderOf(object);
    const CorxDSAKeyData *key = CorxDsaKeyDataOf(privateKey, true);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpSign, 3, 1); status != 0)
        return err.raise(status, __LINE__);
    const std::uint32_t q = qLength(key);
    qbr::MpScratch<5> t(privateKey->mpCtx); // k, r, s, k^-1, scratch
    qbr::MpScratch<1> zs(privateKey->mpCtx);
    if (int status = t.status() != 0 ? t.status() : zs.status(); status != 0)
        return err.pass(status, __LINE__);
    // Only the leftmost octets up to the length of q are signed. With a 20-octet q a 32-octet
    // digest is cut to its first 20 octets; with a 32-octet q a 20-octet digest is used whole.
    const std::uint32_t h = length < q ? length : q;
    if (int status = t.ops().OctetStringToMpInt(0, digest, h, zs[0]); status != 0)
        return err.pass(status, __LINE__);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpSign, 3, 2); status != 0)
        return err.raise(status, __LINE__);
    // One buffer serves all attempts, each overwriting it. It is a SecureBuffer because anyone who
    // knows k can work out x from the signature.
    qbr::SecureBuffer draw(qbr::memoryOf(object));
    if (!draw.allocate(q + 8, "DSASignData", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    bool done = false;
    // An error status ends the loop at once; only an unusable k, r or s leads to another try. For
    // a q of real size even one retry is very unlikely, so 100 misses point to a bad key or random
    // source.
    for (std::uint32_t attempt = 0; attempt < kSignAttempts && !done; ++attempt)
        if (int status = signOnce(err, key, random, zs[0], draw, t, done); status != 0)
            return status;
    if (!done)
        return err.raise(ZK_ERROR_SIGNATURE_COMPUTATION, __LINE__);
    // The raw form is r and then s, each exactly q octets wide, so that verifyData can split it by
    // position.
    if (schemeOf(object)->form == ZK_SIGNATURE_FORM_RAW) {
        if (int status = qbr::dsa::toFixed(t[1], signature, q); status != 0)
            return err.pass(status, __LINE__);
        if (int status = qbr::dsa::toFixed(t[2], signature + q, q); status != 0)
            return err.pass(status, __LINE__);
        *signatureLength = 2 * q;
    } else {
        // On entry *signatureLength is the room in the buffer, on return the octets used. The DER
        // length varies with the values of r and s.
        std::uint32_t written = 0;
        if (int status = qbr::dsa::writeDerSignature(t[1], t[2], signature, *signatureLength, &written);
            status != 0)
            return err.pass(status, __LINE__);
        *signatureLength = written;
    }
    // The signature is already in the buffer here, so after a failing report the caller must go by
    // the status.
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpSign, 3, 3); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

int verifyData(ZkAlgorithmObject *object, ZkKeyObject *publicKey, ZkRandomObject *, const unsigned char *digest,
               ZkU32 digestLength, const unsigned char *signature, ZkU32 signatureLength, int *verified) {
    ErrorSite err(nullptr, object, kSource, "DSAVerifyData");
    *verified = 0;
    const ZkSurrenderCtx *surrender = qbr::dsa::surrenderOf(object);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpVerify, 3, 1); status != 0)
        return err.raise(status, __LINE__);
    const CorxDSAKeyData *key = CorxDsaKeyDataOf(publicKey, false);
    if (key == nullptr || publicKey->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int status = checkDigest(err, qbr::signCtxOf(object), digest, digestLength); status != 0)
        return status;
    const std::uint32_t q = qLength(key);
    qbr::MpScratch<6> t(publicKey->mpCtx); // r, s, w, u1, u2, v
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    const ZkMpIntOps &ops = t.ops();
    ZkMpInt *r = t[0], *s = t[1], *w = t[2], *u1 = t[3], *u2 = t[4], *v = t[5];
    if (schemeOf(object)->form == ZK_SIGNATURE_FORM_RAW) {
        // The raw form has no inner lengths, so the total must match exactly: 40 octets for a
        // 20-octet q.
        if (signatureLength != 2 * q)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        if (int status = ops.OctetStringToMpInt(0, signature, q, r); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops.OctetStringToMpInt(0, signature + q, q, s); status != 0)
            return err.pass(status, __LINE__);
    } else if (int status = qbr::dsa::readDerSignature(signature, signatureLength, q, r, s); status != 0) {
        return err.raise(status, __LINE__);
    }
    // 0 < r < q and 0 < s < q, else the signature simply does not verify.
    for (ZkMpInt *value : {r, s}) {
        int cls = 0, cmp = 0;
        if (int status = ops.EvenOddZeroPositiveNegative(value, &cls); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops.Compare(value, key->q, &cmp); status != 0)
            return err.pass(status, __LINE__);
        if (cls <= 0 || cmp >= 0)
            return 0;
    }
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpVerify, 3, 2); status != 0)
        return err.raise(status, __LINE__);
    // Without an inverse of s the signature cannot be checked, and the result is a plain mismatch,
    // not an error.
    if (int status = ops.ModInvert(s, key->q, w); status != 0)
        return status == ZK_ERROR_NO_INVERSE ? 0 : err.pass(status, __LINE__);
    // The same cut as in signData; a different one would make valid signatures fail. u1 holds the
    // digest number z first and then z * w mod q.
    const std::uint32_t h = digestLength < q ? digestLength : q;
    if (int status = ops.OctetStringToMpInt(0, digest, h, u1); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Multiply(u1, w, u1); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(u1, key->q, u1); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Multiply(r, w, u2); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(u2, key->q, u2); status != 0)
        return err.pass(status, __LINE__);
    // Computes v = (g^u1 * y^u2 mod p) mod q. For the signature (7, 10) of the example in
    // signOnce, y = 4^5 mod 23 = 12 and w = 10, so u1 = 60 mod 11 = 5 and u2 = 70 mod 11 = 4. Then
    // 12 * 13 = 156 = 18 mod 23, and 18 mod 11 = 7 = r.
    if (int status = ops.ModExp(key->g, u1, key->p, v); status != 0)
        return err.pass(status, __LINE__);
    // w is free for reuse once u1 and u2 are computed.
    if (int status = ops.ModExp(key->y, u2, key->p, w); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Multiply(v, w, v); status != 0)
        return err.pass(status, __LINE__);
    // The order matters: r was made by reducing modulo p first and then modulo q, and reducing the
    // product by q alone gives a different number.
    if (int status = ops.ModReduce(v, key->p, v); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ModReduce(v, key->q, v); status != 0)
        return err.pass(status, __LINE__);
    int cmp = 1;
    if (int status = ops.Compare(v, r, &cmp); status != 0)
        return err.pass(status, __LINE__);
    *verified = cmp == 0 ? 1 : 0;
    // A failing last report takes the positive result back, so that *verified is not 1 alongside
    // an error status.
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpVerify, 3, 3); status != 0) {
        *verified = 0;
        return err.raise(status, __LINE__);
    }
    return 0;
}

int makeSigner(const char *function, ZkAlgorithmObject **object, void *info, ZkU32 selector, bool sign,
               bool verify) {
    // A NULL object pointer becomes a NULL target, which is left to the object check below.
    ZkAlgorithmObject *target = object != nullptr ? *object : nullptr;
    const auto *form = static_cast<const ZkSignatureForm *>(info);
    return qbr::Entry(kSource, function)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return target->classCtx == nullptr && target->algClass == 0; }, ZK_ERROR_INVALID_SET)
        .check(form != nullptr && (*form == ZK_SIGNATURE_FORM_RAW || *form == ZK_SIGNATURE_FORM_DER),
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = qbr::memoryOf(target);
            auto *ctx = static_cast<CorxSignClassCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxSignClassCtx), ZK_MEM_FLAG_NONE, function, __LINE__));
            if (ctx == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            *ctx = CorxSignClassCtx{};
            auto *scheme =
                static_cast<Scheme *>(qbr::tableAlloc(memory, sizeof(Scheme), ZK_MEM_FLAG_NONE, function, __LINE__));
            // ctx has no scheme or destroy hook yet, so it is freed directly.
            if (scheme == nullptr) {
                qbr::tableFree(memory, ctx);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            *scheme = Scheme{*form, nullptr};
            ctx->GetDigestObject = getDigestObject;
            // Hooks for a role the object does not have stay unset, in line with the class bits
            // computed below.
            if (sign) {
                ctx->CheckSignatureInput = checkSignatureInput;
                ctx->SignData = signData;
            }
            if (verify)
                ctx->VerifyData = verifyData;
            ctx->digestCheck = 0;
            // Kind and length are set together and must agree: checkDigest derives 20 from the
            // SHA-1 kind.
            ctx->digestAlgorithm = ZK_DIGEST_ID_SHA1;
            ctx->signedDigestLength = 20;
            ctx->scheme = scheme;
            ctx->SchemeDestroy = destroyScheme;
            const std::uint8_t algClass = static_cast<std::uint8_t>((sign ? ZK_ALG_CLASS_SIGN : 0) |
                                                                    (verify ? ZK_ALG_CLASS_VERIFY : 0));
            // The scheme and its destroy hook are in ctx by now, so after a failed install one
            // destroySignCtx call releases both allocations.
            if (int status = CorxInstallClassCtx(target, algClass, ctx, destroySignCtx); status != 0) {
                destroySignCtx(target, ctx);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}

} // namespace

namespace qbr::dsa {

int writeDerSignature(const ZkMpInt *r, const ZkMpInt *s, unsigned char *out, std::uint32_t capacity,
                      std::uint32_t *length) {
    const ZkMpInt *values[2] = {r, s};
    unsigned char octets[2][64];
    std::uint32_t lens[2] = {};
    bool pad[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (int status = octetLength(values[i], &lens[i]); status != 0)
            return status;
        // The fixed buffers take 64 octets per integer, twice the 32 of a 256-bit q; larger values
        // are refused before anything is copied.
        if (lens[i] > sizeof octets[i])
            return ZK_ERROR_INVALID_INPUT;
        if (int status = toFixed(values[i], octets[i], lens[i]); status != 0)
            return status;
        // DER integers are signed, so a value whose first octet is 0x80 or more needs a 0x00 in
        // front or it would read as negative.
        pad[i] = (octets[i][0] & 0x80) != 0;
    }
    // The 4 is a tag and a length octet for each integer. With 20 octets each and the top bit set
    // in r only, body is 4 + 21 + 20 = 45 and the whole signature 47. For a 256-bit q it is at
    // most 70, below the 128 where one-byte lengths end.
    const std::uint32_t body = 4 + lens[0] + pad[0] + lens[1] + pad[1];
    *length = body + 2;
    // *length is set by now, so a measuring call gets its answer here, and a caller whose buffer
    // proves too small learns the needed size as well.
    if (out == nullptr)
        return 0;
    ByteBuilder b(out, capacity);
    b.putU8(0x30);
    b.putU8(static_cast<std::uint8_t>(body));
    for (int i = 0; i < 2; ++i) {
        b.putU8(0x02);
        b.putU8(static_cast<std::uint8_t>(lens[i] + pad[i]));
        if (pad[i])
            b.putU8(0x00);
        b.putBytes(octets[i], lens[i]);
    }
    // Room is checked once for all the writes above. After a failure the content of out is not a
    // usable signature.
    return b.ok() ? 0 : ZK_ERROR_BUFFER_TOO_SMALL;
}

int readDerSignature(const unsigned char *signature, std::uint32_t length, std::uint32_t qLength, ZkMpInt *r,
                     ZkMpInt *s) {
    ByteReader in(signature, length);
    std::uint8_t tag = 0, seqLength = 0;
    // The length octet is taken as a plain count and must equal what is left, so a cut-off
    // signature or one with octets after the sequence fails here. A 47-octet signature needs 45 in
    // this place.
    if (!in.readU8(tag) || tag != 0x30 || !in.readU8(seqLength) || seqLength != in.remaining() || seqLength < 2)
        return ZK_ERROR_INVALID_INPUT;
    ZkMpInt *values[2] = {r, s};
    for (int i = 0; i < 2; ++i) {
        std::uint8_t intTag = 0, intLength = 0;
        const std::uint8_t *view = nullptr;
        // The extra octet leaves room for the sign octet, so 21 is the limit for a 20-octet q.
        // This bounds the length only: a value of q or more still passes, and verifyData rejects
        // it.
        if (!in.readU8(intTag) || intTag != 0x02 || !in.readU8(intLength) || intLength > qLength + 1 ||
            !in.readBytes(intLength, view))
            return ZK_ERROR_INVALID_INPUT;
        // An empty integer reads as 0, which then fails the range check.
        const int status = intLength == 0 ? mpOps(values[i]).UInt32ToMpInt(0, values[i])
                                          : mpOps(values[i]).OctetStringToMpInt(0, view, intLength, values[i]);
        if (status != 0)
            return status;
    }
    // Octets left inside the sequence after s make the signature invalid, even though both
    // integers have been read and r and s are already set.
    return in.empty() ? 0 : ZK_ERROR_INVALID_INPUT;
}

} // namespace qbr::dsa

// The object gets the signing hooks only; its VerifyData stays unset.
extern "C" ZK_EXPORT int ZkAlgorithmImplDSASign(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeSigner("ZkAlgorithmImplDSASign", object, info, selector, true, false);
}

// The counterpart for verifying: CheckSignatureInput and SignData stay unset.
extern "C" ZK_EXPORT int ZkAlgorithmImplDSAVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeSigner("ZkAlgorithmImplDSAVerify", object, info, selector, false, true);
}

// Both roles share one context, and with it one signature form and one digest object.
extern "C" ZK_EXPORT int ZkAlgorithmImplDSASignVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return makeSigner("ZkAlgorithmImplDSASignVerify", object, info, selector, true, true);
}
