// bbencimpl.cpp - BB1 identity-based encryption over the Tate pairing as a
// one-shot cipher: the algorithm implementation and the BB hooks of the IBE
// cipher driver over the raw BB1 encryption.
#include <cstdint>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/algorithms/ibe/ibedriver.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Supplies the BB hooks that the shared IBE cipher driver reaches through kScheme. Each hook works
// on the driver's CorxIBECipherState: loadPrivateKey turns the two key points into one flat buffer
// in state->rawKey, and decrypt later hands that buffer to bb1RawDecrypt, so it must be loaded
// first. Encryption needs no key, only the identity held in the state and the random source of the
// call. The exported entry point just forwards to the driver with the table.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/ibe/bbencimpl";
constexpr const char kTypeSource[] = "qbr-core/crypto/algorithms/ibe/bbenctype";

using qbr::ErrorSite;

constexpr int kOperationEncrypt = 8;
constexpr int kOperationDecrypt = 9;

bb1Context bbOf(const CorxIBECipherState *state) { return static_cast<bb1Context>(state->context); }

void *contextOf(void *paramData) { return static_cast<CorxBBParamData *>(paramData)->bb; }

// Added to the message length by a ciphertext; with pBytes 64 and qBytesPlusOne 21 it is 2 * 64 +
// 21 = 149. The 2ull makes the sum 64 bits wide, so it cannot wrap in 32.
std::uint64_t overhead(const CorxIBECipherState *state) {
    return 2ull * bbOf(state)->pBytes + bbOf(state)->qBytesPlusOne;
}

// The private-key buffer: y1 | y2 | parity of y1, x1 | parity of y2, x2,
// each right-aligned in t = len(p) bytes.
int loadPrivateKey(const ErrorSite &err, ZkAlgorithmObject *object, CorxIBECipherState *state,
                   const ZkIBEPrivateKeyInfo *view) {
    const std::uint32_t t = bbOf(state)->pBytes;
    const ZkECPointInfo *points[2] = {&view->point1, &view->point2};
    // A length above t would make t - len wrap in the copies below. An empty y is refused because
    // its last byte is read for the parity, while an empty x passes and leaves a zero slot.
    for (const ZkECPointInfo *point : points)
        if (point->x.len > t || point->y.len > t || point->y.len == 0)
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    // Two y slots of t bytes and two compressed points of t + 1. With t = 64 that is 258 bytes: y1
    // at 0, y2 at 64, the compressed points at 128 and 193.
    const std::uint32_t size = 4 * t + 2;
    state->rawKey = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, "BBType1IBEPriDecryptInit", __LINE__));
    if (state->rawKey == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    memory->Memset(state->rawKey, 0, size, memory);
    unsigned char *k = state->rawKey;
    for (int i = 0; i < 2; ++i) {
        const ZkECPointInfo &point = *points[i];
        memory->Memcpy(k + i * t + (t - point.y.len), point.y.data, point.y.len, memory);
        unsigned char *compressed = k + 2 * t + i * (t + 1);
        // The lowest bit of y picks the prefix: 0x02 for an even y, 0x03 for an odd one.
        compressed[0] = static_cast<unsigned char>(0x02 + (point.y.data[point.y.len - 1] & 1));
        memory->Memcpy(compressed + 1 + (t - point.x.len), point.x.data, point.x.len, memory);
    }
    state->rawKeyLength = size;
    return 0;
}

int encrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &call,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    ZkAlgorithmObject *digest = nullptr;
    if (int status = ZkCreateAlgorithmObject(qbr::header(object)->libCtx, ZkAlgorithmImplSHA1, nullptr, &digest);
        status != 0)
        return status;
    const bb1Context bb = bbOf(state);
    const std::uint32_t capacity = bb1GetRawEncryptedSize(length, bb);
    ZkSurrenderCtx *progress = qbr::header(object)->surrender;
    // The draw may run more than once, so counter starts again at 1 inside the lambda. The status
    // is kept until the digest made for this call has been destroyed.
    const int status = CorxIBERetryDraws([&] {
        int counter = 1;
        return bb1RawEncrypt(output, capacity, produced, state->identity, state->identityLength, input, length,
                             progress, kOperationEncrypt, &counter, call.random, digest, bb);
    });
    ZkDestroyAlgorithmObject(&digest);
    return status;
}

int decrypt(const ErrorSite &, ZkAlgorithmObject *object, CorxIBECipherState *state, const CorxIBECall &,
            const unsigned char *input, ZkU32 length, unsigned char *output, std::uint32_t *produced) {
    const bb1Context bb = bbOf(state);
    int counter = 1;
    return bb1RawDecrypt(output, bb1GetRawDecryptedSize(length, bb), produced, state->rawKey, state->rawKeyLength,
                         input, length, qbr::header(object)->surrender, kOperationDecrypt, &counter, bb);
}

const CorxIBEScheme kScheme{
    kCorxIBEKindBB,
    kSource,
    "BBType1IBEGetOutputSize",
    "BBType1IBEPubEncryptInit",
    "BBType1IBEPriDecryptInit",
    "BBType1IBEPubEncryptUpdate",
    "BBType1IBEPriDecryptUpdate",
    "BBType1IBEInit",
    kOperationEncrypt,
    kOperationDecrypt,
    ZK_ERROR_INVALID_INPUT,
    ZkParameterParamBBType1IBEParamsFull,
    contextOf,
    overhead,
    loadPrivateKey,
    nullptr,
    nullptr,
    encrypt,
    decrypt,
};

} // namespace

extern "C" ZK_EXPORT int ZkAlgorithmImplBBType1IBE(ZkAlgorithmObject **object, void *info, ZkU32 selector) {
    return CorxIBEImplWithoutInfo(kTypeSource, "ZkAlgorithmImplBBType1IBE", object, info, selector, &kScheme);
}
