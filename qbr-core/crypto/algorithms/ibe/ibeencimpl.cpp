// ibeencimpl.cpp - BF type-1 identity-based encryption as a one-shot
// cipher: the algorithm implementations (SHA-1 and SHA-256 forms) and the
// BF hooks of the IBE cipher driver over the raw BF encryption of the
// Tate-pairing library.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/algorithms/ibe/ibedriver.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/ibeencimpl";
constexpr const char kTypeSource[] = "qbr-core/crypto/algorithms/ibe/ibeenctype";

using qbr::ErrorSite;

// Counts towards the ciphertext overhead of both forms, because both install the same kScheme.
constexpr std::uint32_t kHashBytes = 20;
constexpr std::uint32_t kDigestBytes = 32; // the SHA-256 form's digest, in digests[0]
// Used in kScheme and in the raw calls alike, so that the driver's progress calls and those of the
// raw run name the same operation.
constexpr int kOperationEncrypt = 1;
constexpr int kOperationDecrypt = 2;

// The cast holds because contextOf below is what filled state->context; the state must be bound.
bfContext bfOf(const CorxIBECipherState *state) { return static_cast<bfContext>(state->context); }

// A null bf is passed on as it is, and takeKey then refuses the key.
void *contextOf(void *paramData) { return static_cast<CorxBFParamData *>(paramData)->bf; }

// A 64-byte p gives 64 + 20 = 84 bytes beyond the message. bf is read untested, since
// getOutputSize calls this only with a context in place.
std::uint64_t overhead(const CorxIBECipherState *state) { return std::uint64_t(bfOf(state)->pBytes) + kHashBytes; }

// The raw private key from the private point: the compressed point (parity
// of y, then x right-aligned in len(p) bytes) behind the raw key's room.
int loadPrivateKey(const ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                   const ZkIBEPrivateKeyInfo *view) {
    const bfContext bf = bfOf(state);
    const std::uint32_t L = bf->pBytes;
    const ZkECPointInfo &point = view->point1;
    // y needs a last byte to take the parity from, and an x longer than L would make the alignment
    // offset L - point.x.len wrap around.
    if (point.y.len == 0 || point.x.len > L)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    // One block serves two uses: the first L bytes receive the raw key, and the L + 1 bytes behind
    // them hold the compressed point. For L = 64 that makes 129 bytes with the point at offset 64.
    const std::uint32_t size = 2 * L + 1;
    state->rawKey = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "BFType1IBEPriDecryptInit", __LINE__));
    if (state->rawKey == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The zeros become the leading bytes of an x shorter than L.
    memory->Memset(state->rawKey, 0, size, memory);
    unsigned char *compressed = state->rawKey + L;
    // Gives 0x02 for an even y and 0x03 for an odd one: a y ending in 0x07 has parity 1 and makes
    // 0x03.
    compressed[0] = static_cast<unsigned char>(0x02 | (point.y.data[point.y.len - 1] & 1));
    // For L = 64 and a 62-byte x the copy starts at byte 3 of the compressed point; bytes 1 and 2
    // stay zero.
    memory->Memcpy(compressed + 1 + (L - point.x.len), point.x.data, point.x.len, memory);
    std::uint32_t length = 0;
    // Input and output share the block without overlapping: the import is given room for L bytes,
    // which ends where the point begins.
    if (int status = bfPrivateKeyImportFromPoint(state->rawKey, L, &length, compressed, L + 1, bf); status != 0)
        return err.pass(status, __LINE__);
    // The point is as secret as the raw key and the block lives as long as the binding, so this
    // half is wiped as soon as it has been used.
    OPENSSL_cleanse(compressed, L + 1);
    state->rawKeyLength = length;
    return 0;
}

// A digest in slot 0 selects the calls that take one; a null slot selects the plain ones. Each
// attempt writes to the same output buffer, so only the last attempt's bytes remain.
int encrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &call,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    const bfContext bf = bfOf(state);
    const std::uint32_t capacity = bfGetRawEncryptedSize(length, bf);
    ZkSurrenderCtx *progress = qbr::header(object)->surrender;
    ZkAlgorithmObject *digest = state->digests[0];
    return CorxIBERetryDraws([&] {
        // Declared inside the lambda, because the raw calls get its address and each attempt has
        // to start from 2 again.
        int counter = 2;
        return digest != nullptr
                   ? bfRawEncryptWithDigest(output, capacity, produced, state->identity, state->identityLength, input,
                                            length, digest, kDigestBytes, progress, kOperationEncrypt, &counter,
                                            call.random, bf)
                   : bfRawEncrypt(output, capacity, produced, state->identity, state->identityLength, input, length,
                                  progress, kOperationEncrypt, &counter, call.random, bf);
    });
}

// Runs once, without CorxIBERetryDraws: no random object goes in, so there is no new draw that
// could change the outcome. The digest slot selects the call as in encrypt, so both directions use
// the same form.
int decrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    const bfContext bf = bfOf(state);
    const std::uint32_t capacity = bfGetRawDecryptedSize(length, bf);
    ZkSurrenderCtx *progress = qbr::header(object)->surrender;
    ZkAlgorithmObject *digest = state->digests[0];
    int counter = 1;
    return digest != nullptr
               ? bfRawDecryptWithDigest(output, capacity, produced, state->rawKey, state->rawKeyLength, input, length,
                                        digest, kDigestBytes, progress, kOperationDecrypt, &counter, bf)
               : bfRawDecrypt(output, capacity, produced, state->rawKey, state->rawKeyLength, input, length, progress,
                              kOperationDecrypt, &counter, bf);
}

// Filled by position, so the entries must keep the order of CorxIBEScheme's fields. The two nulls
// are the optional checks; without them runOnce goes straight to the first progress call.
const CorxIBEScheme kScheme{
    kCorxIBEKindBF,
    kSource,
    "BFType1IBEGetOutputSize",
    "BFType1IBEPubEncryptInit",
    "BFType1IBEPriDecryptInit",
    "BFType1IBEPubEncryptUpdate",
    "BFType1IBEPriDecryptUpdate",
    "BFType1IBEInit",
    kOperationEncrypt,
    kOperationDecrypt,
    ZK_ERROR_INVALID_INPUT,
    ZkParameterParamBFType1IBEParams,
    contextOf,
    overhead,
    loadPrivateKey,
    nullptr,
    nullptr,
    encrypt,
    decrypt,
};

} // namespace

// No digests are handed over, so slot 0 stays empty and encrypt and decrypt take the plain raw
// calls.
extern "C" ZK_EXPORT int ZkAlgorithmImplBFType1IBE(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return CorxIBEImplWithoutInfo(kTypeSource, "ZkAlgorithmImplBFType1IBE", object, info, selector, &kScheme);
}

// Builds the same cipher from the same kScheme; the digest placed in slot 0 is what makes encrypt
// and decrypt take their other branch.
extern "C" ZK_EXPORT int ZkAlgorithmImplBFType1IBEwDigest(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kTypeSource, "ZkAlgorithmImplBFType1IBEwDigest")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) {
            const auto *digestInfo = static_cast<const ZkBFType1IBEwDigestInfo *>(info);
            // CorxIBECreateCipher tests this again. Testing it here first lets
            // ZK_ERROR_INVALID_SET win over a bad info and avoids creating a digest object for
            // nothing.
            if (target->algClass != 0 || target->classCtx != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            if (digestInfo == nullptr || digestInfo->digest == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            // CorxIBECreateCipher copies all four slots, so the three unused ones must be null.
            ZkAlgorithmObject *digests[4] = {};
            if (int status = ZkCreateAlgorithmObject(qbr::header(target)->libCtx, digestInfo->digest,
                                                     digestInfo->digestInfo, &digests[0]);
                status != 0)
                return err.pass(status, __LINE__);
            const CorxDigestClassCtx *dc = qbr::digestCtxOf(digests[0]);
            // Another digest cannot be accepted, because the raw calls are told a fixed length of
            // kDigestBytes.
            if (dc == nullptr || dc->digestId != ZK_DIGEST_ID_SHA256) {
                ZkDestroyAlgorithmObject(&digests[0]);
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            }
            // On failure the digest still belongs to this function and is destroyed here; on
            // success the state owns it. The status was already recorded under err, so it is
            // returned as it is.
            if (int status = CorxIBECreateCipher(err, target, &kScheme, digests); status != 0) {
                ZkDestroyAlgorithmObject(&digests[0]);
                return status;
            }
            return 0;
        });
}
