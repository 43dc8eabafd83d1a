// ibeencimpl.cpp - BF type-1 identity-based encryption as a one-shot
// cipher: the algorithm implementations (SHA-1 and SHA-256 forms), their
// class context, and the binding of keys and contexts to the raw BF
// encryption of the Tate-pairing library.
#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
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

constexpr std::uint32_t kHashBytes = 20;
constexpr int kEncryptAttempts = 11;
constexpr int kOperationEncrypt = 1;
constexpr int kOperationDecrypt = 2;

// The BF state behind the cipher class context.
struct BFState {
    unsigned char *identity; // copy of the key's encoded identity
    std::uint32_t identityLength;
    unsigned char *rawKey; // wiped memory: raw private key, then the compressed point
    std::uint32_t rawKeyLength;
    ZkAlgorithmObject *digest; // SHA-256 form only
    std::uint32_t digestLength;
    ZkParameterObject *params; // one reference: its context serves this object
    bfContext bf;              // borrowed from params
};

BFState *stateOf(ZkAlgorithmObject *object) {
    auto *cc = static_cast<CorxCipherClassCtx *>(object->classCtx);
    return reinterpret_cast<BFState *>(cc + 1);
}

void dropKeyState(ZkAlgorithmObject *object, BFState *state) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::wipeFree(memory, state->rawKey);
    state->rawKey = nullptr;
    state->rawKeyLength = 0;
    qbr::tableFree(memory, state->identity);
    state->identity = nullptr;
    state->identityLength = 0;
    state->bf = nullptr;
    ZkDestroyParameterObject(&state->params);
}

int classCtxDestroy(ZkObject *object, void *classCtx) {
    auto *algorithm = static_cast<ZkAlgorithmObject *>(object);
    auto *state = reinterpret_cast<BFState *>(static_cast<CorxCipherClassCtx *>(classCtx) + 1);
    dropKeyState(algorithm, state);
    ZkDestroyAlgorithmObject(&state->digest);
    return CorxCipherClassCtxDestroy(object, classCtx);
}

int surrender(ZkAlgorithmObject *object, int operation, int stage) {
    ZkSurrenderCtx *record = qbr::header(object)->surrender;
    if (record == nullptr || record->surrender == nullptr)
        return 0;
    record->progress = ZkSurrenderProgress{operation, 0, stage};
    return record->surrender(record->ctx, record->appData, &record->progress);
}

int getOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *, ZkU32 inputLength,
                  ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "BFType1IBEGetOutputSize");
    *outputSize = 0;
    *leftover = 0;
    BFState *state = stateOf(object);
    const std::uint64_t overhead = state->bf != nullptr ? std::uint64_t(state->bf->pBytes) + kHashBytes : 0;
    if (overhead == 0)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (mode == ZK_CIPHER_SIZE_ENCRYPT_FINAL) {
        const std::uint64_t out = overhead + inputLength;
        if (out > 0xFFFFFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        *outputSize = static_cast<ZkU32>(out);
        return 0;
    }
    if (mode == ZK_CIPHER_SIZE_DECRYPT_FINAL) {
        if (inputLength <= overhead)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        *outputSize = static_cast<ZkU32>(inputLength - overhead);
        return 0;
    }
    return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
}

// The parameters and context of a key, into the state.
int takeKey(const ErrorSite &err, ZkAlgorithmObject *object, ZkKeyObject *key, BFState *state) {
    if (key->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (object->mpCtx != key->mpCtx) {
        if (int status = ZkAcquireObjectReference(key->mpCtx); status != 0)
            return err.pass(status, __LINE__);
        if (object->mpCtx != nullptr)
            ZkDestroyMpIntCtx(&object->mpCtx);
        object->mpCtx = key->mpCtx;
    }
    ZkIBEPublicKeyInfo *view = nullptr;
    if (CorxIBEKeyPublicView(key, kCorxIBEKindBF, &view) != 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    void *read = nullptr;
    if (int status = ZkGetParameterParam(view->params, ZkParameterParamBFType1IBEParams, &read); status != 0)
        return err.pass(status, __LINE__);
    auto *data = reinterpret_cast<CorxBFParamData *>(read);
    if (data == nullptr || data->bf == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    dropKeyState(object, state);
    // The key's parameters hold a prepared context (shared through the IBE
    // cache when one is loaded); a reference on them keeps it for this
    // object.
    if (int status = ZkAcquireObjectReference(view->params); status != 0)
        return err.pass(status, __LINE__);
    state->params = view->params;
    state->bf = data->bf;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    state->identity = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, view->identity.len, ZK_MEM_FLAG_NONE, "BFType1IBEInit", __LINE__));
    if (state->identity == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memcpy(state->identity, view->identity.data, view->identity.len, memory);
    state->identityLength = view->identity.len;
    return 0;
}

bool isBFKey(const ZkKeyObject *key, std::uint32_t parts) {
    return (key->typeWord & ZK_KEY_KIND_MASK) == static_cast<std::uint32_t>(kCorxIBEKindBF) &&
           (key->typeWord & parts) != 0;
}

int encryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "BFType1IBEPubEncryptInit");
    if (!isBFKey(key, ZK_KEY_PUBLIC_PART | ZK_KEY_PRIVATE_PART))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    return takeKey(err, object, key, stateOf(object));
}

int decryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "BFType1IBEPriDecryptInit");
    if (!isBFKey(key, ZK_KEY_PRIVATE_PART))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkIBEPrivateKeyInfo *view = nullptr;
    if (CorxIBEKeyPrivateView(key, kCorxIBEKindBF, &view) != 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    BFState *state = stateOf(object);
    if (int status = takeKey(err, object, key, state); status != 0)
        return status;
    const std::uint32_t L = state->bf->pBytes;
    const ZkECPointInfo &point = view->point1;
    if (point.y.len == 0 || point.x.len > L)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    const std::uint32_t size = 2 * L + 1;
    state->rawKey = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "BFType1IBEPriDecryptInit", __LINE__));
    if (state->rawKey == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(state->rawKey, 0, size, memory);
    // The compressed point behind the raw key's room: parity of y, then x
    // right-aligned in len(p) bytes.
    unsigned char *compressed = state->rawKey + L;
    compressed[0] = static_cast<unsigned char>(0x02 | (point.y.data[point.y.len - 1] & 1));
    memory->Memcpy(compressed + 1 + (L - point.x.len), point.x.data, point.x.len, memory);
    std::uint32_t length = 0;
    if (int status = bfPrivateKeyImportFromPoint(state->rawKey, L, &length, compressed, L + 1, state->bf);
        status != 0)
        return err.pass(status, __LINE__);
    OPENSSL_cleanse(compressed, L + 1);
    state->rawKeyLength = length;
    return 0;
}

int encryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "BFType1IBEPubEncryptUpdate");
    BFState *state = stateOf(object);
    *written = 0;
    if (state->bf == nullptr || state->identity == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (int answer = surrender(object, kOperationEncrypt, 1); answer != 0)
        return err.raise(answer, __LINE__);
    const std::uint32_t capacity = bfGetRawEncryptedSize(length, state->bf);
    ZkSurrenderCtx *progress = qbr::header(object)->surrender;
    std::uint32_t produced = 0;
    int status = 0;
    // Only a degenerate draw (the raw encryption's ZK_ERROR_INVALID_INPUT) is
    // drawn again; any other failure ends at once.
    for (int attempt = 0; attempt < kEncryptAttempts; ++attempt) {
        int counter = 2;
        status = state->digest != nullptr
                     ? bfRawEncryptWithDigest(output, capacity, &produced, state->identity, state->identityLength,
                                              input, length, state->digest, state->digestLength, progress,
                                              kOperationEncrypt, &counter, random, state->bf)
                     : bfRawEncrypt(output, capacity, &produced, state->identity, state->identityLength, input,
                                    length, progress, kOperationEncrypt, &counter, random, state->bf);
        if (status != ZK_ERROR_INVALID_INPUT)
            break;
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    if (int answer = surrender(object, kOperationEncrypt, 0); answer != 0) {
        OPENSSL_cleanse(output, produced);
        return err.raise(answer, __LINE__);
    }
    *written = produced;
    return 0;
}

int decryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "BFType1IBEPriDecryptUpdate");
    BFState *state = stateOf(object);
    *written = 0;
    if (state->bf == nullptr || state->rawKey == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (int answer = surrender(object, kOperationDecrypt, 1); answer != 0)
        return err.raise(answer, __LINE__);
    const std::uint32_t capacity = bfGetRawDecryptedSize(length, state->bf);
    ZkSurrenderCtx *progress = qbr::header(object)->surrender;
    std::uint32_t produced = 0;
    int counter = 1;
    const int status =
        state->digest != nullptr
            ? bfRawDecryptWithDigest(output, capacity, &produced, state->rawKey, state->rawKeyLength, input, length,
                                     state->digest, state->digestLength, progress, kOperationDecrypt, &counter,
                                     state->bf)
            : bfRawDecrypt(output, capacity, &produced, state->rawKey, state->rawKeyLength, input, length, progress,
                           kOperationDecrypt, &counter, state->bf);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (int answer = surrender(object, kOperationDecrypt, 0); answer != 0) {
        OPENSSL_cleanse(output, produced);
        return err.raise(answer, __LINE__);
    }
    *written = produced;
    return 0;
}

int createBF(const ErrorSite &err, ZkAlgorithmObject *object) {
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    CorxCipherClassCtx *cc = nullptr;
    if (int status = CorxAllocCipherClassCtx(object, sizeof(CorxCipherClassCtx) + sizeof(BFState), 1, 1, 0, &cc);
        status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    cc->GetOutputSize = getOutputSize;
    cc->EncryptInit = encryptInit;
    cc->EncryptUpdate = encryptUpdate;
    cc->WrapSymKey = CorxDefaultWrapSymKey;
    cc->DecryptInit = decryptInit;
    cc->DecryptUpdate = decryptUpdate;
    cc->UnwrapSymKey = CorxDefaultUnwrapSymKey;
    cc->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, cc, classCtxDestroy); status != 0) {
        CorxCipherClassCtxDestroy(object, cc);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplBFType1IBE(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kTypeSource, "ZkAlgorithmImplBFType1IBE")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) { return createBF(err, target); });
}

extern "C" ZK_EXPORT int ZkAlgorithmImplBFType1IBEwDigest(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(kTypeSource, "ZkAlgorithmImplBFType1IBEwDigest")
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .run([&](ErrorSite &err) {
            const auto *digestInfo = static_cast<const ZkBFType1IBEwDigestInfo *>(info);
            if (target->algClass != 0 || target->classCtx != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            if (digestInfo == nullptr || digestInfo->digest == nullptr)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            ZkAlgorithmObject *digest = nullptr;
            if (int status = ZkCreateAlgorithmObject(qbr::header(target)->libCtx, digestInfo->digest,
                                                     digestInfo->digestInfo, &digest);
                status != 0)
                return err.pass(status, __LINE__);
            const CorxDigestClassCtx *dc = qbr::digestCtxOf(digest);
            if (dc == nullptr || dc->digestId != ZK_DIGEST_ID_SHA256) {
                ZkDestroyAlgorithmObject(&digest);
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            }
            if (int status = createBF(err, target); status != 0) {
                ZkDestroyAlgorithmObject(&digest);
                return status;
            }
            BFState *state = stateOf(target);
            state->digest = digest;
            state->digestLength = 32;
            return 0;
        });
}
