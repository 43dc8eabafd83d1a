// p5pad.cpp - PKCS#5 padding (RFC 8018 section 6.1.1), for any block length
// above 1.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/p5pad/p5pad";

int PKCS5Pad(ZkAlgorithmObject *object, ZkRandomObject *, void *, unsigned char *buffer, ZkU32 held,
             ZkU32 blockSize) {
    if (held >= blockSize || blockSize > 255)
        return qbr::ErrorSite(nullptr, object, kSource, "PKCS5Pad").raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    std::memset(buffer + held, static_cast<int>(blockSize - held), blockSize - held);
    return 0;
}

// Every byte of the block is examined whatever the pad value, and the
// verdict is gathered without branches, so that the time taken does not
// tell a padding oracle which byte was wrong.
int PKCS5Unpad(ZkAlgorithmObject *object, void *, unsigned char *block, ZkU32 length, ZkU32 *unpaddedLength) {
    qbr::ErrorSite err(nullptr, object, kSource, "PKCS5Unpad");
    if (block == nullptr || unpaddedLength == nullptr || length == 0)
        return err.raise(ZK_ERROR_INVALID_PAD, __LINE__);
    const std::uint32_t pad = block[length - 1];
    // bad is all ones when pad is 0 or above length.
    std::uint32_t bad = 0u - static_cast<std::uint32_t>((pad - 1u) >= length);
    for (std::uint32_t i = 0; i < length; ++i) {
        // inPad is all ones for the last pad bytes (i >= length - pad).
        std::uint32_t fromEnd = length - i; // 1 .. length
        std::uint32_t inPad = 0u - static_cast<std::uint32_t>(fromEnd <= pad);
        bad |= inPad & (0u - static_cast<std::uint32_t>(block[i] != pad));
    }
    if (bad != 0)
        return err.raise(ZK_ERROR_INVALID_PAD, __LINE__);
    *unpaddedLength = length - pad;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkPaddingPkcs5(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    CorxBlockClassCtx *block = nullptr;
    return qbr::Entry(kSource, "ZkPaddingPkcs5")
        .recordAgainst(object)
        .onFailure(qbr::block::markUnusable, object)
        .check(selector == ZK_SEL_PADDING_SETUP, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr || *static_cast<void **>(info) == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return (block = qbr::block::classOf(object)) != nullptr; }, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return block->cls.setupStage == kStageFeedbackSet; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return block->cls.plaintextBlockSize > 1; }, ZK_ERROR_INVALID_SET)
        .run([&](qbr::ErrorSite &) {
            block->cls.Pad = PKCS5Pad;
            block->cls.Unpad = PKCS5Unpad;
            block->cls.setupStage = kStagePaddingSet;
            object->variant |= ZK_VARIANT_PKCS5_PADDING;
            return 0;
        });
}
