// ibedriver.h - the one-shot cipher that BF, BB and BBX identity-based
// encryption share: the class context and its state, binding a key and its
// parameters' context, the output sizes, the call order and the progress
// calls around one encryption or decryption.  A scheme brings only its own
// math through the hooks of a CorxIBEScheme.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_status.h"

// The state behind the cipher class context of every IBE algorithm object.
struct CorxIBECipherState {
    unsigned char *identity; // copy of the key's encoded identity
    std::uint32_t identityLength;
    unsigned char *rawKey; // wiped memory: the scheme's form of the private key
    std::uint32_t rawKeyLength;
    ZkAlgorithmObject *digests[4]; // owned; which slots a scheme uses is its own
    ZkParameterObject *params;     // one reference: its context serves this object
    void *paramData;               // the record read from params
    void *context;                 // the scheme's math context, borrowed from params
    // A reference on the share of the bound private key (what the scheme
    // prepares from it for its decryptions, shared with every cipher bound
    // to the key); NULL for keys without one.  Released with the binding.
    struct CorxIBEKeyShare *keyShare;
};

// What the check step of one encryption or decryption chose for the run.
struct CorxIBECall {
    ZkRandomObject *random;
    ZkAlgorithmObject *digest;
};

using CorxIBERun = int (*)(const qbr::ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                           const CorxIBECall &call, const unsigned char *input, ZkU32 length, unsigned char *output,
                           std::uint32_t *produced);
using CorxIBECheck = int (*)(const qbr::ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                             CorxIBECall *call, ZkU32 length);

// One scheme: its names (failures are recorded under them), its key kind,
// its progress operations and its hooks.
struct CorxIBEScheme {
    int kind;
    const char *source;
    const char *getOutputSizeName;
    const char *encryptInitName;
    const char *decryptInitName;
    const char *encryptUpdateName;
    const char *decryptUpdateName;
    const char *initName; // allocation name of the identity copy
    int operationEncrypt;
    int operationDecrypt;
    int shortCiphertext; // status of a ciphertext not longer than the overhead
    // The parameter function the key's parameters are read through.
    ZkParameterParam readParams;
    // The context of a parameter record; NULL refuses the key.
    void *(*contextOf)(void *paramData);
    // Ciphertext bytes beyond the message, for a bound state.
    std::uint64_t (*overhead)(const CorxIBECipherState *state);
    // Builds state->rawKey from the private view once the key is bound.
    int (*loadPrivateKey)(const qbr::ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                          const ZkIBEPrivateKeyInfo *view);
    // Optional checks before the first progress call; they raise their own
    // failures.
    CorxIBECheck encryptCheck;
    CorxIBECheck decryptCheck;
    // The scheme's math between the progress calls; a failure status is
    // returned as it is (the driver records it).
    CorxIBERun encrypt;
    CorxIBERun decrypt;
};

CorxIBECipherState *CorxIBEStateOf(ZkAlgorithmObject *object);

// Installs the cipher class of a scheme on an algorithm object without a
// class (ZK_ERROR_INVALID_SET otherwise).  digests (four slots, NULL for
// none) pass to the state on success; on failure they stay the caller's and
// the object is marked unusable.
int CorxIBECreateCipher(const qbr::ErrorSite &err, ZkAlgorithmObject *object, const CorxIBEScheme *scheme,
                        ZkAlgorithmObject *const *digests);

// The whole Impl of a scheme that takes no info (BF, BB): selector 560
// (ZK_ERROR_INVALID_TYPE), an algorithm object (ZK_ERROR_INVALID_ALG_OBJ),
// no info (ZK_ERROR_INVALID_ASSOCIATED_INFO), then CorxIBECreateCipher.
int CorxIBEImplWithoutInfo(const char *typeSource, const char *name, ZkAlgorithmObject **object, void *info,
                           ZkU32 selector, const CorxIBEScheme *scheme);

// The encryption of BF and BB draws again only after a degenerate draw (the
// raw encryption's ZK_ERROR_INVALID_INPUT), at most 11 times in all; any
// other status ends at once.
template <class Draw> int CorxIBERetryDraws(Draw draw) {
    int status = 0;
    for (int attempt = 0; attempt < 11; ++attempt) {
        status = draw();
        if (status != ZK_ERROR_INVALID_INPUT)
            break;
    }
    return status;
}
