// ecdsasigntype.cpp - the ECDSA sign-and-verify algorithm object: its
// implementation function, the operations of its signature class context,
// and the raw and DER signature forms.
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Provides the sign and verify operations of an ECDSA algorithm object. The implementation
// function allocates one block, enters the callbacks in its class context and installs it on the
// object. Signing takes two calls in a fixed order: checkSignatureInput validates the input,
// reports the signature size and stores the key data in the scheme, and signData then signs with
// that stored key. Verification is a single call that splits the signature into r and s before the
// curve work. The form chosen at creation decides in both directions between plain r and s and a
// DER sequence.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ecdsa/ecdsasigntype";

using qbr::ErrorSite;
using qbr::ecdsa::KeyData;
using qbr::ecdsa::kMaxLength;

// The scheme's own part of the class context.
struct Scheme {
    ZkU32 form;
    ZkAlgorithmObject *digest; // SHA-1, made on first use
    // Borrowed from the private key object, which must stay alive and loaded from
    // checkSignatureInput until signData is done.
    const KeyData *key;        // the key data of the signature being made
};

// One block: the class context, then the scheme.
struct SignBlock {
    // Must stay the first member: the block's address is installed as the class context, and
    // classOf casts it straight to this type.
    CorxSignClassCtx ctx;
    Scheme scheme;
};

CorxSignClassCtx *classOf(ZkAlgorithmObject *object) { return static_cast<CorxSignClassCtx *>(object->classCtx); }
Scheme *schemeOf(ZkAlgorithmObject *object) { return static_cast<Scheme *>(classOf(object)->scheme); }

// The object keeps ownership of the digest and destroyClassCtx releases it, so a caller must not
// destroy what it gets. Later calls return the same object.
int getDigestObject(ZkAlgorithmObject *object, ZkAlgorithmObject **digest, ZkU32) {
    const ErrorSite err(nullptr, object, kSource, "ECDSAGetDigestObject");
    Scheme *scheme = schemeOf(object);
    if (scheme->digest == nullptr)
        if (int status = ZkCreateAlgorithmObject(qbr::header(object)->libCtx, ZkAlgorithmImplSHA1, nullptr,
                                                 &scheme->digest);
            status != 0)
            return err.pass(status, __LINE__);
    *digest = scheme->digest;
    return 0;
}

// The digest kind the object signs under and the checks every call makes:
// the kind (17), the length that goes with it (18), a digest at all (8).
int checkDigest(const ErrorSite &err, ZkAlgorithmObject *object, const unsigned char *digest, ZkU32 length) {
    // A length of 0 marks a kind that is not supported. It has to be caught first, or an empty
    // digest would pass the length comparison.
    const std::uint32_t expected = qbr::ecdsa::digestLengthOf(classOf(object)->digestAlgorithm);
    if (expected == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (length != expected)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    if (digest == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return 0;
}

int checkSignatureInput(ZkAlgorithmObject *object, ZkKeyObject *privateKey, ZkRandomObject **random,
                        const unsigned char *digest, ZkU32 digestLength, ZkU32 *signatureLength) {
    const ErrorSite err(nullptr, object, kSource, "ECDSACheckSignatureInput");
    const KeyData *key = qbr::ecdsa::keyDataOf(privateKey, true);
    if (key == nullptr || privateKey->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int status = checkDigest(err, object, digest, digestLength); status != 0)
        return status;
    // The specs are compared by address, so both sides must point to the same table entry and
    // never to a copy.
    if (qbr::ecdsa::curveOfDigest(classOf(object)->digestAlgorithm) != key->curve.spec)
        return err.raise(ZK_ERROR_INVALID_DIGEST_ALG, __LINE__);
    Scheme *scheme = schemeOf(object);
    // The DER figure is an upper bound, and signData sets the true length afterwards. For v = 20
    // it is 48: two integers of at most 23 bytes and a 2-byte header.
    const std::uint32_t v = key->curve.spec->length;
    *signatureLength = scheme->form == ZK_SIGNATURE_FORM_RAW ? 2 * v : 2 * v + 8;
    if (int status = qbr::ecdsa::resolveRandom(err, qbr::header(object)->libCtx, *random); status != 0)
        return status;
    // Stored only after every check has passed, so a refused call leaves the earlier values in
    // place.
    classOf(object)->signedDigestLength = digestLength;
    scheme->key = key;
    return 0;
}

// The minimal DER INTEGER of a v-byte unsigned value.
void putInteger(qbr::ByteBuilder &out, const unsigned char *value, std::uint32_t v) {
    // Stops one byte before the end, so a value of zero still yields one content byte: 02 01 00.
    std::uint32_t skip = 0;
    while (skip + 1 < v && value[skip] == 0)
        ++skip;
    // DER integers are signed, so a set top bit needs a zero byte in front. The 4-byte value 00 00
    // 9A 10 loses two bytes, gains one and becomes 02 03 00 9A 10.
    const bool pad = (value[skip] & 0x80) != 0;
    out.putU8(0x02);
    out.putU8(static_cast<std::uint8_t>(v - skip + (pad ? 1 : 0)));
    if (pad)
        out.putU8(0x00);
    out.putBytes(value + skip, v - skip);
}

// Works on the key stored by checkSignatureInput and ignores its key argument. The signature
// buffer must have the room reported there. On entry signatureLength holds the capacity, which the
// DER branch reads; on return it holds the bytes written.
int signData(ZkAlgorithmObject *object, ZkKeyObject *, ZkRandomObject *random, const unsigned char *digest,
             ZkU32 length, unsigned char *signature, ZkU32 *signatureLength) {
    const ErrorSite err(nullptr, object, kSource, "ECDSASignData");
    Scheme *scheme = schemeOf(object);
    const KeyData &key = *scheme->key;
    const std::uint32_t v = key.curve.spec->length;
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpSign, 3, 1); answer != 0)
        return err.raise(answer, __LINE__);
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpSign, 3, 2); answer != 0)
        return err.raise(answer, __LINE__);
    unsigned char r[kMaxLength];
    unsigned char s[kMaxLength];
    if (int status = qbr::ecdsa::signDigest(err, key, random, digest, length, r, s); status != 0)
        return status;
    // Both halves keep their leading zeros, because a reader of this form finds s only by its
    // fixed offset v.
    if (scheme->form == ZK_SIGNATURE_FORM_RAW) {
        std::memcpy(signature, r, v);
        std::memcpy(signature + v, s, v);
        *signatureLength = 2 * v;
    } else {
        // Lengths below 0x80: at most 2 (v + 3) + 2 bytes.
        unsigned char body[2 * (kMaxLength + 3)];
        // The integers are built apart because their total length has to be written in front of
        // them.
        qbr::ByteBuilder inner(body, sizeof(body));
        putInteger(inner, r, v);
        putInteger(inner, s, v);
        qbr::ByteBuilder outer(signature, *signatureLength);
        outer.putU8(0x30);
        outer.putU8(static_cast<std::uint8_t>(inner.length()));
        outer.putBytes(body, inner.length());
        // Both builders are checked once at the end, before the length is handed out.
        if (!inner.ok() || !outer.ok())
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        *signatureLength = static_cast<ZkU32>(outer.length());
    }
    // A stop here still fails the call, although the signature has already been written.
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpSign, 3, 3); answer != 0)
        return err.raise(answer, __LINE__);
    return 0;
}

// The DER signature as read: short-form lengths, SEQUENCE of two INTEGERs
// each at most limit bytes, nothing behind; zero bytes in front of an
// integer and a missing sign byte are accepted.  false when it is not that.
bool readDer(const unsigned char *signature, std::uint32_t length, std::uint32_t limit, const std::uint8_t *&r,
             std::uint32_t &rLength, const std::uint8_t *&s, std::uint32_t &sLength) {
    qbr::ByteReader in(signature, length);
    std::uint8_t total = 0;
    qbr::ByteReader body(static_cast<const std::uint8_t *>(nullptr), 0);
    // The stated length must equal what is left, which rejects both a cut-off signature and
    // trailing bytes.
    if (!in.expectU8(0x30) || !in.readU8(total) || total != in.remaining() || total < 2 || !in.readSub(total, body))
        return false;
    std::uint8_t lr = 0;
    std::uint8_t ls = 0;
    // The first integer must leave at least the two header bytes of the second, and the second
    // must fill the rest exactly. Nothing is copied: r and s point into the caller's signature. A
    // zero length passes here and is dealt with in verifyData.
    if (!body.expectU8(0x02) || !body.readU8(lr) || lr > limit || !body.readBytes(lr, r) || body.remaining() < 2 ||
        !body.expectU8(0x02) || !body.readU8(ls) || ls > limit || ls != body.remaining() || !body.readBytes(ls, s))
        return false;
    // The lengths are written only on success, whereas r may already be set when the second
    // integer fails.
    rLength = lr;
    sLength = ls;
    return true;
}

// A wrong signature gives status 0 with verified at 0, while a malformed one gives an error.
// verified is cleared before the first check, so an early return cannot leave an old result
// behind.
int verifyData(ZkAlgorithmObject *object, ZkKeyObject *publicKey, ZkRandomObject *, const unsigned char *digest,
               ZkU32 digestLength, const unsigned char *signature, ZkU32 signatureLength, int *verified) {
    const ErrorSite err(nullptr, object, kSource, "ECDSAVerifyData");
    *verified = 0;
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpVerify, 3, 1); answer != 0)
        return err.raise(answer, __LINE__);
    const KeyData *key = qbr::ecdsa::keyDataOf(publicKey, false);
    if (key == nullptr || publicKey->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int status = checkDigest(err, object, digest, digestLength); status != 0)
        return status;
    const std::uint32_t v = key->curve.spec->length;
    const std::uint8_t *r = nullptr;
    const std::uint8_t *s = nullptr;
    std::uint32_t rLength = 0;
    std::uint32_t sLength = 0;
    if (schemeOf(object)->form == ZK_SIGNATURE_FORM_RAW) {
        if (signatureLength != 2 * v)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        r = signature;
        s = signature + v;
        rLength = sLength = v;
    } else if (!readDer(signature, signatureLength, v + 1, r, rLength, s, sLength)) {
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpVerify, 3, 2); answer != 0)
        return err.raise(answer, __LINE__);
    int valid = 0;
    // An empty integer cannot be a valid r or s, so the curve work is skipped and the answer stays
    // at not verified, without an error.
    if (rLength != 0 && sLength != 0)
        if (int status = qbr::ecdsa::verifyDigest(err, *key, digest, digestLength, r, rLength, s, sLength, &valid);
            status != 0)
            return status;
    *verified = valid;
    if (int answer = qbr::ecdsa::reportProgress(object, qbr::ecdsa::kOpVerify, 3, 3); answer != 0)
        return err.raise(answer, __LINE__);
    return 0;
}

int destroyClassCtx(ZkObject *object, void *block) {
    auto *sign = static_cast<SignBlock *>(block);
    // The digest goes first because the pointer to it lives in the block that the next call
    // disposes of. It is still null if getDigestObject was never called.
    if (sign != nullptr)
        ZkDestroyAlgorithmObject(&sign->scheme.digest);
    return CorxPlainClassCtxDestroy(object, block);
}

} // namespace

// Runs as the implementation argument of ZkCreateAlgorithmObject, with the form as info. The
// object must have no class yet, so it cannot be set up twice.
extern "C" ZK_EXPORT int ZkAlgorithmImplECDSASignVerify(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    const auto *form = static_cast<const ZkU32 *>(info);
    return qbr::Entry(kSource, "ZkAlgorithmImplECDSASignVerify")
        .notNull(object)
        .rule([&] { return qbr::isAlgorithmObject(*object); }, ZK_ERROR_INVALID_ALG_OBJ)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return (*object)->algClass == 0 && (*object)->classCtx == nullptr; }, ZK_ERROR_INVALID_SET)
        .check(form != nullptr && (*form == ZK_SIGNATURE_FORM_RAW || *form == ZK_SIGNATURE_FORM_DER),
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkAlgorithmObject *target = *object;
            ZkMemoryCtx *memory = qbr::memoryOf(target);
            auto *block = static_cast<SignBlock *>(qbr::tableAlloc(memory, sizeof(SignBlock), ZK_MEM_FLAG_OWNED_COPY,
                                                                   "CorxAlgorithmImplECDSASign", __LINE__));
            if (block == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // getDigestObject relies on this: a null digest is its sign that none has been made.
            std::memset(block, 0, sizeof(SignBlock));
            // The form is copied, so the caller's variable need not outlive this call.
            block->scheme.form = *form;
            CorxSignClassCtx &ctx = block->ctx;
            ctx.GetDigestObject = getDigestObject;
            ctx.CheckSignatureInput = checkSignatureInput;
            ctx.SignData = signData;
            ctx.VerifyData = verifyData;
            // Points into the same block, which therefore must not be moved or copied once it is
            // set up.
            ctx.scheme = &block->scheme;
            if (int status = CorxInstallClassCtx(target, ZK_ALG_CLASS_SIGN_VERIFY, block, destroyClassCtx);
                status != 0) {
                // A failed install leaves the block with this function, so it is released here.
                // After a successful one, destroyClassCtx belongs to the object's own teardown.
                destroyClassCtx(target, block);
                return err.pass(status, __LINE__);
            }
            return 0;
        });
}
