// ibe_cipher_support.h - what the IBE object tests (BF, BB1, BBX, derived
// keys) share: the object names they use, ZkEncryptFinal as a caller runs
// it, and the rounds of encryption and decryption the threaded cases run.
#pragma once

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_object.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

namespace ibecipher {

// The object handles and makers, declared where the macro stands.  Using-
// declarations rather than a using-directive: the names of a directive would
// be seen from the global namespace, where the other files of a unity batch
// have names of their own (a `Key` of the certificate tests).
#define IBECIPHER_OBJECT_NAMES                                                                                         \
    using ibeobj::Alg;                                                                                                 \
    using ibeobj::item;                                                                                                \
    using ibeobj::Key;                                                                                                 \
    using ibeobj::newKey;                                                                                              \
    using ibeobj::newParams;                                                                                           \
    using ibeobj::Params;                                                                                              \
    using Env = ibeobj::CacheEnv

// ZkEncryptFinal as a caller runs it: the size first, then the output.  The
// size the first call asks for goes to *neededOut when given.
inline int encrypt(ZkAlgorithmObject *alg, ZkKeyObject *key, ZkRandomObject *random, const qyt::Bytes &message,
                   qyt::Bytes *out, ZkU32 *neededOut = nullptr) {
    if (int status = ZkEncryptInit(alg, key); status != 0)
        return status;
    ZkU32 needed = 0;
    int status = ZkEncryptFinal(alg, random, message.data(), qyt::u32(message.size()), nullptr, 0, &needed);
    if (neededOut != nullptr)
        *neededOut = needed;
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out->assign(needed, 0);
    ZkU32 written = 0;
    status = ZkEncryptFinal(alg, random, message.data(), qyt::u32(message.size()), out->data(), needed, &written);
    out->resize(written);
    return status;
}

// Worker `worker`'s rounds: messages of 16 + worker bytes, round i filled with
// i, each encrypted under pub and decrypted (by the scheme's own decrypt)
// under pri.  Answers how many rounds did not give the message back; no
// assertions, for use off the test's thread.
template <class Decrypt>
int roundTripFailures(ZkAlgorithmObject *alg, ZkKeyObject *pub, ZkKeyObject *pri, ZkRandomObject *random, int worker,
                      int rounds, Decrypt decrypt) {
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        qyt::Bytes message(16 + worker, static_cast<unsigned char>(i));
        qyt::Bytes ct, plain;
        if (encrypt(alg, pub, random, message, &ct) != 0 || decrypt(alg, pri, ct, &plain) != 0 || plain != message)
            ++failures;
    }
    return failures;
}

} // namespace ibecipher
