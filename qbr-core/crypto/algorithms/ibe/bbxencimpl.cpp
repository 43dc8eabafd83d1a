// bbxencimpl.cpp - BBX identity-based encryption (BB1 over the optimal ate
// pairings) as a one-shot cipher: the algorithm implementation with its
// digests and the BBX hooks of the IBE cipher driver over the pairing
// library's BB1 encryption.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibedriver.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_keyshare.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/zqtk/bb/zq_bb1_comb.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Creates BBX cipher objects with their digests and gives the shared IBE driver its hooks for this
// scheme. The check hooks put the digest, and for encryption the random object, into the call;
// encrypt and decrypt then use them without looking again. A ciphertext is the two points C0 and
// C1, the integer y and the body, in that order. For decryption loadPrivateKey stores the key's
// coordinates, and the first decrypt turns them into a PreparedKey that is shared through the
// key's share where possible.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/bbxencimpl";
constexpr const char kTypeSource[] = "qbr-core/crypto/algorithms/ibe/bbxenctype";

using qbr::ErrorSite;

constexpr int kOperationEncrypt = 10;
constexpr int kOperationDecrypt = 11;
// The order is that of the digest slots: createBBX compares slot i with entry i, and digestOf
// picks a slot by its index.
constexpr std::uint32_t kDigestIds[4] = {ZK_DIGEST_ID_SHA224, ZK_DIGEST_ID_SHA256, ZK_DIGEST_ID_SHA384,
                                         ZK_DIGEST_ID_SHA512};

const CorxBBXParamData *paramsOf(const CorxIBECipherState *state) {
    return static_cast<const CorxBBXParamData *>(state->paramData);
}

ZQBB1Ctx *bb1Of(const CorxIBECipherState *state) { return static_cast<CorxBbxCtx *>(state->context)->bb1; }

void *contextOf(void *paramData) { return static_cast<CorxBBXParamData *>(paramData)->bbx; }

// Two points of two coordinates and one integer. With a coordinate length of 32 and an r length of
// 32 that is 160 bytes.
std::uint64_t overhead(const CorxIBECipherState *state) {
    return 4ull * paramsOf(state)->coordinateLength + paramsOf(state)->rLength;
}

// The private-key buffer: x1 | y1 | x2 | y2, each right-aligned in a slot of
// the widest coordinate's length.
int loadPrivateKey(const ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                   const ZkIBEPrivateKeyInfo *view) {
    const ZkItem *coords[4] = {&view->point1.x, &view->point1.y, &view->point2.x, &view->point2.y};
    std::uint32_t t = 0;
    for (const ZkItem *c : coords)
        if (c->len > t)
            t = c->len;
    // t is 0 only when all four coordinates are empty; a single empty one becomes a zero slot. The
    // upper limit keeps 4 * t within 32 bits.
    if (t == 0 || t > 0x0FFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    state->rawKey = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, 4 * t, ZK_MEM_FLAG_OWNED_COPY, "BBXPriDecryptInit", __LINE__));
    if (state->rawKey == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(state->rawKey, 0, 4 * t, memory);
    // Coordinates of 32, 31, 32 and 32 bytes give t = 32 and 128 bytes in all, with the second one
    // starting at 33 behind a zero byte.
    for (int i = 0; i < 4; ++i)
        memory->Memcpy(state->rawKey + i * t + (t - coords[i]->len), coords[i]->data, coords[i]->len, memory);
    state->rawKeyLength = 4 * t;
    return 0;
}

// The digest of the parameters' r length: SHA-224, -256, -384 or -512.
ZkAlgorithmObject *digestOf(const CorxIBECipherState *state) {
    // An r length of 32, for example, selects slot 1. The result is null for a length not listed
    // and also for a slot left empty at creation; both check hooks turn that into an error.
    switch (paramsOf(state)->rLength) {
    case 28:
        return state->digests[0];
    case 32:
        return state->digests[1];
    case 48:
        return state->digests[2];
    case 65:
        return state->digests[3];
    default:
        return nullptr;
    }
}

// Writes an integer right-aligned in width bytes.
int putInteger(const ZQZ *z, unsigned char *out, std::uint32_t width) {
    ZkU32 sign = 0;
    ZkU32 length = 0;
    // Asked without a buffer first, to learn the length.
    ZQZQZToOctetString(z, &sign, nullptr, 0, &length);
    // One byte more than width is let through, because the encoding may carry a leading zero.
    if (length > width + 1)
        return ZK_ERROR_INVALID_INPUT;
    unsigned char buffer[128] = {};
    if (length > sizeof buffer)
        return ZK_ERROR_INVALID_INPUT;
    if (int status = ZQZQZToOctetString(z, &sign, buffer, length, &length); status != 0)
        return status;
    std::uint32_t skip = 0;
    // Drops leading zeros only as far as needed. With width 32, a 33-byte encoding that starts
    // with 0 loses that byte; if it starts with anything else, the number is too large and is
    // refused below.
    while (length - skip > width && buffer[skip] == 0)
        ++skip;
    if (length - skip > width)
        return ZK_ERROR_INVALID_INPUT;
    for (std::uint32_t i = 0; i < width; ++i)
        out[i] = 0;
    // A shorter number ends at the last byte: 30 bytes in a width of 32 start at out[2], after two
    // zeros.
    for (std::uint32_t i = skip; i < length; ++i)
        out[width - (length - i)] = buffer[i];
    return 0;
}

int encryptCheck(const ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state, CorxIBECall *call,
                 ZkU32) {
    // A random object passed with the call comes first, then the one set on the library context.
    // Either must pass the type test before it is stored in the call for encrypt.
    ZkRandomObject *use = call->random;
    if (use == nullptr)
        use = static_cast<ZkRandomObject *>(
            CorxGetLibCtxInfo(qbr::header(object)->libCtx, qbr::infoKey(qbr::InfoKey::RandomObject)));
    if (use == nullptr)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    if (!qbr::isRandomObject(use))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    call->random = use;
    call->digest = digestOf(state);
    if (call->digest == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return 0;
}

int encrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &call,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZQBB1Ctx *bb1 = bb1Of(state);
    ZQBB1Identity *identity = nullptr;
    ZQBB1Message *message = nullptr;
    ZQBB1CipherText *ct = nullptr;
    // Each step runs only if those before it succeeded, and the first error is the one returned.
    int status = ZQCreateBB1Identity(state->identity, state->identityLength, bb1, &identity);
    if (status == 0)
        status = ZQCreateBB1Message(input, length, bb1, &message);
    if (status == 0)
        status = ZQCreateBB1CipherText(bb1, length, &ct);
    int stage = 1;
    if (status == 0)
        status = ZQBB1IBEEncrypt(call.random, call.digest, identity, message, ct, qbr::header(object)->surrender,
                                 kOperationEncrypt, &stage);
    const std::uint32_t c = paramsOf(state)->coordinateLength;
    const std::uint32_t rLength = paramsOf(state)->rLength;
    std::uint32_t got = 0;
    // With c = 32, rLength = 32 and a message of 100 bytes, C0 goes to 0, C1 to 64, y to 128 and
    // the body to 160, which makes 260 bytes.
    if (status == 0)
        status = CorxGetXYFromBBXPoint(ctx, ct->C0, c, output, 2 * c, &got);
    // Any other length would shift or leave open part of the fixed slot, so the point is refused.
    if (status == 0 && got != 2 * c)
        status = ZK_ERROR_INVALID_INPUT;
    if (status == 0)
        status = CorxGetXYFromBBXPoint(ctx, ct->C1, c, output + 2 * c, 2 * c, &got);
    if (status == 0 && got != 2 * c)
        status = ZK_ERROR_INVALID_INPUT;
    if (status == 0)
        status = putInteger(ct->y, output + 4 * c, rLength);
    if (status == 0 && length != 0)
        qbr::memoryOf(object)->Memcpy(output + 4 * c + rLength, ct->body, length, qbr::memoryOf(object));
    // Reached on success and failure alike; whatever was not created is still null.
    ZQDestroyBB1Identity(&identity);
    ZQDestroyBB1Message(&message);
    ZQDestroyBB1CipherText(&ct);
    *produced = 4 * c + rLength + length;
    // A failure can come after part of the ciphertext was written, so the whole output range is
    // cleared. OPENSSL_cleanse is not optimised away as a plain memset may be.
    if (status != 0)
        OPENSSL_cleanse(output, *produced);
    return status;
}

int decryptCheck(const ErrorSite &err, ZkAlgorithmObject *, CorxIBECipherState *state, CorxIBECall *call,
                 ZkU32 length) {
    // At least one byte of body is required: with an overhead of 160, a length of 160 is refused
    // and 161 leaves one byte. This also keeps length - head in decrypt from wrapping.
    if (length <= overhead(state))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    call->digest = digestOf(state);
    if (call->digest == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return 0;
}

// A private key prepared for decryption: the record with the Miller lines
// of its points and a reference on the parameters whose context the record
// lives in.  Built by the first decryption with a key and published in the
// key's share, where every later decryption with the key finds it, in any
// thread and any cipher object.
struct PreparedKey {
    ZQBB1PrivateKeyID *key;
    // Keeps the parameter object, and with it the context that key points into, alive for as long
    // as the record exists.
    ZkParameterObject *params;
};

// The key goes before the parameter reference, since it lives in their context. Memory must be the
// one the record was built in. Null is accepted, which decrypt relies on when it used a shared
// record.
void destroyPrepared(ZkMemoryCtx *memory, void *block) {
    auto *p = static_cast<PreparedKey *>(block);
    if (p == nullptr)
        return;
    ZQDestroyBB1PrivateKeyID(&p->key); // wipes the points and the lines
    ZkDestroyParameterObject(&p->params);
    qbr::tableFree(memory, p);
}

// The state's private key as a record with its Miller lines, built in the
// given memory.  A set whose pairing has no lines gives a record without
// them.
int buildPrepared(ZkAlgorithmObject *object, CorxIBECipherState *state, ZkMemoryCtx *memory, PreparedKey **out) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // Undoes the layout of loadPrivateKey, where four slots of equal width make up the buffer.
    const std::uint32_t w = state->rawKeyLength / 4;
    const unsigned char *k = state->rawKey;
    auto *p = static_cast<PreparedKey *>(
        qbr::tableAlloc(memory, sizeof(PreparedKey), ZK_MEM_FLAG_NONE, "BBXPriDecryptUpdate", __LINE__));
    if (p == nullptr)
        return ZK_ERROR_MEMORY;
    // The zeroed fields let destroyPrepared clean up a record that is only partly built.
    memory->Memset(p, 0, sizeof(PreparedKey), memory);
    int status = ZkAcquireObjectReference(state->params);
    if (status == 0) {
        // Stored only once the reference was really taken, so that a failure before this point
        // does not release one that was never held.
        p->params = state->params;
        status = ZQCreateBB1PrivateKeyID(bb1Of(state), &p->key);
    }
    if (status == 0)
        status = CorxBuildBBXPointFromXY(ctx, w, k, w, k + w, w, p->key->K0);
    if (status == 0)
        status = CorxBuildBBXPointFromXY(ctx, w, k + 2 * w, w, k + 3 * w, w, p->key->K1);
    if (status == 0) {
        // no lines for a set without them, nor for a point at infinity
        status = qbr::zq::bb1PrepareKeyLines(p->key);
        // The lines only speed up decryption, so this one code is not an error here; other codes
        // still end the build.
        if (status == ZK_ERROR_INVALID_INPUT)
            status = 0;
    }
    if (status != 0) {
        destroyPrepared(memory, p);
        return status;
    }
    *out = p;
    return 0;
}

// The prepared form of the bound key: the one published in the key's
// share, else a new one published there.  *local receives a record the
// caller must destroy when it cannot be shared (a binding without a share,
// or a share prepared in another context).
int preparedKey(ZkAlgorithmObject *object, CorxIBECipherState *state, ZQBB1PrivateKeyID **out,
                PreparedKey **local) {
    *local = nullptr;
    CorxIBEKeyShare *share = state->keyShare;
    // A record already in the share is used at once and nothing is built.
    auto *held = share != nullptr ? static_cast<PreparedKey *>(CorxIBEKeySharePrepared(share)) : nullptr;
    if (held == nullptr && share != nullptr) {
        PreparedKey *made = nullptr;
        // Built in the share's memory and not the object's, because the record can outlive this
        // cipher object.
        if (int status = buildPrepared(object, state, CorxIBEKeyShareMemory(share), &made); status != 0)
            return status;
        // The record to go on with is the one the share returns, not made: another thread may have
        // published its own in the meantime.
        held = static_cast<PreparedKey *>(CorxIBEKeySharePublish(share, made, destroyPrepared));
    }
    // The record is tied to the BB1 context it was made in. If this cipher works on another one, a
    // record of its own is built below for this call alone.
    if (held != nullptr && held->key->ctx == bb1Of(state)) {
        *out = held->key;
        return 0;
    }
    if (int status = buildPrepared(object, state, qbr::memoryOf(object), local); status != 0)
        return status;
    *out = (*local)->key;
    return 0;
}

int decrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &call,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZQBB1Ctx *bb1 = bb1Of(state);
    const std::uint32_t c = paramsOf(state)->coordinateLength;
    const std::uint32_t head = 4 * c + paramsOf(state)->rLength;
    // Cannot wrap, because decryptCheck accepts only lengths above the overhead, which equals
    // head.
    const std::uint32_t n = length - head;
    ZQBB1PrivateKeyID *key = nullptr; // the share's or local's
    PreparedKey *local = nullptr;
    ZQBB1CipherText *ct = nullptr;
    ZQBB1Message *message = nullptr;
    // key is only borrowed; local is set when the record belongs to this call.
    int status = preparedKey(object, state, &key, &local);
    if (status == 0)
        status = ZQCreateBB1CipherText(bb1, n, &ct);
    // The offsets mirror those encrypt writes: C0, C1, y, then the body at head.
    if (status == 0)
        status = CorxBuildBBXPointFromXY(ctx, c, input, c, input + c, c, ct->C0);
    if (status == 0)
        status = CorxBuildBBXPointFromXY(ctx, c, input + 2 * c, c, input + 3 * c, c, ct->C1);
    if (status == 0)
        status = ZQOctetStringToZQZ(0, input + 4 * c, paramsOf(state)->rLength, ct->y);
    if (status == 0)
        qbr::memoryOf(object)->Memcpy(ct->body, input + head, n, qbr::memoryOf(object));
    // The body serves only to create a message of the right size; the decryption then puts the
    // plaintext in its place.
    if (status == 0)
        status = ZQCreateBB1Message(ct->body, n, bb1, &message); // room for n bytes
    int stage = 1;
    if (status == 0)
        status = ZQBB1IBEDecrypt(ct, key, message, call.digest, qbr::header(object)->surrender, kOperationDecrypt,
                                 &stage);
    // The plaintext reaches the output only after ZQBB1IBEDecrypt succeeded; on failure output is
    // untouched and *produced is 0.
    if (status == 0)
        qbr::memoryOf(object)->Memcpy(output, message->data, message->length, qbr::memoryOf(object));
    *produced = status == 0 ? message->length : 0;
    ZQDestroyBB1CipherText(&ct);
    ZQDestroyBB1Message(&message);
    // Frees only a record made for this call. A shared one stays with the key's share for later
    // decryptions.
    destroyPrepared(qbr::memoryOf(object), local);
    return status;
}

// Both check hooks are set here, and they have to run before encrypt and decrypt, which read the
// digest they store in the call.
const CorxIBEScheme kScheme{
    kCorxIBEKindBBX,
    kSource,
    "BBXGetOutputSize",
    "BBXPubEncryptInit",
    "BBXPriDecryptInit",
    "BBXPubEncryptUpdate",
    "BBXPriDecryptUpdate",
    "BBXInit",
    kOperationEncrypt,
    kOperationDecrypt,
    ZK_ERROR_INVALID_INPUT_LENGTH,
    ZkParameterParamBBXParams,
    contextOf,
    overhead,
    loadPrivateKey,
    encryptCheck,
    decryptCheck,
    encrypt,
    decrypt,
};

// Sets up the object with up to four digests. An object that already has an algorithm is refused
// unchanged; later errors in the digest list mark it unusable.
int createBBX(const ErrorSite &err, ZkAlgorithmObject *object, const ZkBBXAlgorithmInfo *info) {
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Starts with null pointers, so dropDigests can run at any point of the loop below.
    ZkAlgorithmObject *digests[4] = {};
    auto dropDigests = [&] {
        for (ZkAlgorithmObject *&d : digests)
            ZkDestroyAlgorithmObject(&d);
    };
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // A digest left out is allowed. Its slot stays null, and parameters that need it are
        // refused when data is processed.
        if (info->digests[i].digest == nullptr)
            continue;
        any = true;
        if (int status = ZkCreateAlgorithmObject(qbr::header(object)->libCtx, info->digests[i].digest,
                                                 info->digests[i].digestInfo, &digests[i]);
            status != 0) {
            dropDigests();
            CorxMarkAlgorithmUnusable(object);
            return err.pass(status, __LINE__);
        }
        const CorxDigestClassCtx *dc = qbr::digestCtxOf(digests[i]);
        // Each slot must hold the digest of its position, so a SHA-256 object in the SHA-224 slot
        // is refused; digestOf selects by index and does not look at the type again.
        if (dc == nullptr || dc->digestId != kDigestIds[i]) {
            dropDigests();
            CorxMarkAlgorithmUnusable(object);
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        }
    }
    // With no digest at all, no parameter set could ever be used.
    if (!any) {
        CorxMarkAlgorithmUnusable(object);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }
    // On success the cipher takes over the digests, so they are dropped here only when the call
    // fails.
    if (int status = CorxIBECreateCipher(err, object, &kScheme, digests); status != 0) {
        dropDigests();
        return status;
    }
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplBBX(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    // Read with a null test because it is needed before the checks have run. The selector is
    // tested before the object, and createBBX runs only after both passed.
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kTypeSource, "ZkAlgorithmImplBBX")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) {
            return createBBX(err, target, static_cast<const ZkBBXAlgorithmInfo *>(info));
        });
}
