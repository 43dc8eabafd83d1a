// ibedriver.cpp - the one-shot cipher driver of the IBE schemes: class
// context and state, key binding, output sizes, call order and progress
// calls; the schemes' math comes in through CorxIBEScheme.
#include "qbr-core/crypto/algorithms/ibe/ibedriver.h"

#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_keyshare.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"

namespace {

using qbr::ErrorSite;

// The class context: the cipher's, then the scheme, then the state.
struct IBEClassCtx {
    // Must stay the first member: CorxIBECreateCipher casts the allocated CorxCipherClassCtx
    // pointer to IBEClassCtx, and classOf reads object->classCtx back as the same type.
    CorxCipherClassCtx cipher;
    const CorxIBEScheme *scheme;
    CorxIBECipherState state;
};

// The cast is unchecked, so the object must already carry the class context that
// CorxIBECreateCipher installed.
IBEClassCtx *classOf(ZkAlgorithmObject *object) { return static_cast<IBEClassCtx *>(object->classCtx); }

// Undoes one key binding and leaves the pointers it clears null, so it can run on a state that was
// not bound yet, before a rebinding and again at destruction. The digests belong to the algorithm
// rather than to the key and stay.
void dropKeyState(ZkAlgorithmObject *object, CorxIBECipherState *state) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::wipeFree(memory, state->rawKey);
    state->rawKey = nullptr;
    state->rawKeyLength = 0;
    qbr::tableFree(memory, state->identity);
    state->identity = nullptr;
    state->identityLength = 0;
    // Both come from params and live only as long as its reference, so they are cleared before
    // that reference is given up below.
    state->context = nullptr;
    state->paramData = nullptr;
    CorxReleaseIBEKeyShare(&state->keyShare);
    ZkDestroyParameterObject(&state->params);
}

// The state goes first, because it lies in the same block that CorxCipherClassCtxDestroy is handed
// last.
int classCtxDestroy(ZkObject *object, void *classCtx) {
    auto *cc = static_cast<IBEClassCtx *>(classCtx);
    dropKeyState(static_cast<ZkAlgorithmObject *>(object), &cc->state);
    for (ZkAlgorithmObject *&digest : cc->state.digests)
        ZkDestroyAlgorithmObject(&digest);
    return CorxCipherClassCtxDestroy(object, classCtx);
}

// Gives 0 when no callback is set, otherwise the callback's own answer; runOnce takes a nonzero
// answer as a refusal and raises it as the status.
int surrender(ZkAlgorithmObject *object, int operation, int stage) {
    ZkSurrenderCtx *record = qbr::header(object)->surrender;
    if (record == nullptr || record->surrender == nullptr)
        return 0;
    record->progress = ZkSurrenderProgress{operation, 0, stage};
    return record->surrender(record->ctx, record->appData, &record->progress);
}

// The size follows from the bound state's overhead and the input length, so a key must be bound
// first. With an overhead of 84 bytes, a 16-byte message gives 100 and a 100-byte ciphertext gives
// 16. Both results are zeroed first and stay 0 on failure.
int getOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *, ZkU32 inputLength,
                  ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    IBEClassCtx *cc = classOf(object);
    const CorxIBEScheme &scheme = *cc->scheme;
    ErrorSite err(nullptr, object, scheme.source, scheme.getOutputSizeName);
    *outputSize = 0;
    *leftover = 0;
    // Without a context the hook is not called, as it may read the context; the 0 used instead
    // then stands for a wrong call order.
    const std::uint64_t overhead = cc->state.context != nullptr ? scheme.overhead(&cc->state) : 0;
    if (overhead == 0)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (mode == ZK_CIPHER_SIZE_ENCRYPT_FINAL) {
        // Added in 64 bits, so that a length near 0xFFFFFFFF is refused below instead of wrapping
        // to a small size.
        const std::uint64_t out = overhead + inputLength;
        if (out > 0xFFFFFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        *outputSize = static_cast<ZkU32>(out);
        return 0;
    }
    if (mode == ZK_CIPHER_SIZE_DECRYPT_FINAL) {
        // Equality is refused too: with an overhead of 84, an 84-byte input would leave no message
        // byte. The test also keeps the subtraction below from wrapping.
        if (inputLength <= overhead)
            return err.raise(scheme.shortCiphertext, __LINE__);
        *outputSize = static_cast<ZkU32>(inputLength - overhead);
        return 0;
    }
    return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
}

// The kind must match exactly, but one of the bits in parts is enough: encryptInit passes both
// part bits and so takes a public or a private key.
bool isKeyOf(const ZkKeyObject *key, int kind, std::uint32_t parts) {
    return (key->typeWord & ZK_KEY_KIND_MASK) == static_cast<std::uint32_t>(kind) && (key->typeWord & parts) != 0;
}

// The key's mp-int context, its parameters' context and its identity, into
// the state.
int takeKey(const ErrorSite &err, ZkAlgorithmObject *object, ZkKeyObject *key, const CorxIBEScheme &scheme,
            CorxIBECipherState *state) {
    if (key->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // The object swaps its own mp-int context for the key's. The new reference is taken before the
    // old one is dropped, so a failed acquire leaves the object as it was.
    if (object->mpCtx != key->mpCtx) {
        if (int status = ZkAcquireObjectReference(key->mpCtx); status != 0)
            return err.pass(status, __LINE__);
        if (object->mpCtx != nullptr)
            ZkDestroyMpIntCtx(&object->mpCtx);
        object->mpCtx = key->mpCtx;
    }
    ZkIBEPublicKeyInfo *view = nullptr;
    // Works for private keys as well, since they carry a public view of the same parameters and
    // identity.
    if (CorxIBEKeyPublicView(key, scheme.kind, &view) != 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    void *read = nullptr;
    if (int status = ZkGetParameterParam(view->params, scheme.readParams, &read); status != 0)
        return err.pass(status, __LINE__);
    void *context = read != nullptr ? scheme.contextOf(read) : nullptr;
    if (context == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // The old binding goes only after the new key's context has been found, so a key refused
    // before this point leaves the earlier state in place.
    dropKeyState(object, state);
    // The key's parameters hold a prepared context (shared through the IBE
    // cache when one is loaded); a reference on them keeps it for this
    // object.
    if (int status = ZkAcquireObjectReference(view->params); status != 0)
        return err.pass(status, __LINE__);
    state->params = view->params;
    state->paramData = read;
    state->context = context;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    // The identity is copied because the view points into the key's own block, which can be freed
    // while this object lives on.
    state->identity = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, view->identity.len, ZK_MEM_FLAG_NONE, scheme.initName, __LINE__));
    if (state->identity == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memcpy(state->identity, view->identity.data, view->identity.len, memory);
    state->identityLength = view->identity.len;
    return 0;
}

// Encryption needs only the key's public view. takeKey also drops the raw key of an earlier
// binding, so decryptUpdate refuses the object after this.
int encryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    IBEClassCtx *cc = classOf(object);
    const CorxIBEScheme &scheme = *cc->scheme;
    ErrorSite err(nullptr, object, scheme.source, scheme.encryptInitName);
    if (!isKeyOf(key, scheme.kind, ZK_KEY_PUBLIC_PART | ZK_KEY_PRIVATE_PART))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    return takeKey(err, object, key, scheme, &cc->state);
}

// The private view is looked up before anything in the state changes. takeKey then clears the old
// raw key and sets the context, which loadPrivateKey needs to build the new one.
int decryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    IBEClassCtx *cc = classOf(object);
    const CorxIBEScheme &scheme = *cc->scheme;
    ErrorSite err(nullptr, object, scheme.source, scheme.decryptInitName);
    if (!isKeyOf(key, scheme.kind, ZK_KEY_PRIVATE_PART))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkIBEPrivateKeyInfo *view = nullptr;
    if (CorxIBEKeyPrivateView(key, scheme.kind, &view) != 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (int status = takeKey(err, object, key, scheme, &cc->state); status != 0)
        return status;
    if (int status = scheme.loadPrivateKey(err, object, &cc->state, view); status != 0)
        return status;
    // CorxIBEKeyShareOf only lends the key's pointer; the added reference keeps the prepared data
    // alive if the key is destroyed before this cipher.
    cc->state.keyShare = CorxAcquireIBEKeyShare(CorxIBEKeyShareOf(key, scheme.kind));
    return 0;
}

// One run of a scheme between its progress calls {operation, 0, 1} and
// {operation, 0, 0}; a refusal of the second wipes what was written.
int runOnce(const ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state, int operation,
            CorxIBECheck check, CorxIBERun run, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
            unsigned char *output, ZkU32 *written) {
    // The digest starts null; a check hook may fill it, or replace the random object, before the
    // run reads them.
    CorxIBECall call{random, nullptr};
    if (check != nullptr)
        if (int status = check(err, object, state, &call, length); status != 0)
            return status;
    // Comes before run has touched the output, so a refusal here needs no wiping.
    if (int answer = surrender(object, operation, 1); answer != 0)
        return err.raise(answer, __LINE__);
    std::uint32_t produced = 0;
    // A failed run returns without the closing progress call, and written keeps the 0 that the
    // update function stored.
    if (int status = run(err, object, state, call, input, length, output, &produced); status != 0)
        return err.pass(status, __LINE__);
    if (int answer = surrender(object, operation, 0); answer != 0) {
        OPENSSL_cleanse(output, produced);
        return err.raise(answer, __LINE__);
    }
    *written = produced;
    return 0;
}

int encryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written) {
    IBEClassCtx *cc = classOf(object);
    const CorxIBEScheme &scheme = *cc->scheme;
    ErrorSite err(nullptr, object, scheme.source, scheme.encryptUpdateName);
    *written = 0;
    // takeKey sets the identity after the context, so testing both also catches a binding that
    // broke off at the identity's allocation.
    if (cc->state.context == nullptr || cc->state.identity == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return runOnce(err, object, &cc->state, scheme.operationEncrypt, scheme.encryptCheck, scheme.encrypt, random,
                   input, length, output, written);
}

// The caller's random object is ignored and the decryption hooks get null in its place.
int decryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written) {
    IBEClassCtx *cc = classOf(object);
    const CorxIBEScheme &scheme = *cc->scheme;
    ErrorSite err(nullptr, object, scheme.source, scheme.decryptUpdateName);
    *written = 0;
    if (cc->state.context == nullptr || cc->state.rawKey == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return runOnce(err, object, &cc->state, scheme.operationDecrypt, scheme.decryptCheck, scheme.decrypt, nullptr,
                   input, length, output, written);
}

} // namespace

CorxIBECipherState *CorxIBEStateOf(ZkAlgorithmObject *object) { return &classOf(object)->state; }

// An object that already has a class is refused unchanged; the later failures mark it unusable.
int CorxIBECreateCipher(const ErrorSite &err, ZkAlgorithmObject *object, const CorxIBEScheme *scheme,
                        ZkAlgorithmObject *const *digests) {
    if (object->algClass != 0 || object->classCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    CorxCipherClassCtx *cipher = nullptr;
    // The block is sized for the whole IBEClassCtx, not just its cipher part. Nothing here clears
    // the state, so dropKeyState relies on the block arriving zeroed.
    if (int status = CorxAllocCipherClassCtx(object, sizeof(IBEClassCtx), 1, 1, 0, &cipher); status != 0) {
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    auto *cc = reinterpret_cast<IBEClassCtx *>(cipher);
    cipher->GetOutputSize = getOutputSize;
    cipher->EncryptInit = encryptInit;
    cipher->EncryptUpdate = encryptUpdate;
    cipher->WrapSymKey = CorxDefaultWrapSymKey;
    cipher->DecryptInit = decryptInit;
    cipher->DecryptUpdate = decryptUpdate;
    cipher->UnwrapSymKey = CorxDefaultUnwrapSymKey;
    cipher->setupStage = ZK_CIPHER_SETUP_COMPLETE;
    cc->scheme = scheme;
    if (int status = CorxInstallClassCtx(object, ZK_ALG_CLASS_CIPHER, cipher, classCtxDestroy); status != 0) {
        // The base destroy is enough here, because the state holds nothing yet.
        CorxCipherClassCtxDestroy(object, cipher);
        CorxMarkAlgorithmUnusable(object);
        return err.pass(status, __LINE__);
    }
    // Taken over only once the install has succeeded, so that no failure path can destroy digests
    // that still belong to the caller.
    if (digests != nullptr)
        for (int i = 0; i < 4; ++i)
            cc->state.digests[i] = digests[i];
    return 0;
}

// A null object pointer becomes a null target, which the object check answers with
// ZK_ERROR_INVALID_ALG_OBJ; the lambda relies on that check and uses target untested.
int CorxIBEImplWithoutInfo(const char *typeSource, const char *name, ZkAlgorithmObject **object, void *info,
                           ZkU32 selector, const CorxIBEScheme *scheme) {
    ZkAlgorithmObject *target = object == nullptr ? nullptr : *object;
    return qbr::Entry(typeSource, name)
        .recordAgainst(target, qbr::ObjectKind::Algorithm)
        .check(selector == ZK_SEL_ALGORITHM_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(target, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) { return CorxIBECreateCipher(err, target, scheme, nullptr); });
}
