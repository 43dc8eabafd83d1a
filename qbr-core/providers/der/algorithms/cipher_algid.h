// cipher_algid.h - what the coders of cipher AlgorithmIdentifiers that
// build their cipher from parameters share (the format-preserving ciphers'
// and the identity-bound ciphers'): the identifier compare, the owners of a
// table block and of a new cipher, the decode's slot checks and its hand
// over of the new cipher, and the argument checks of encode, decode and
// match.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_CIPHER_ALGID_H
#define QBR_PROVIDERS_DER_ALGORITHMS_CIPHER_ALGID_H

#include <array>
#include <cstdint>
#include <memory>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::der {

// The ten content octets of the organisation's cipher identifiers.
using CipherOid = std::array<std::uint8_t, 10>;

// Equal identifiers: ten octets, compared by the library context's compare
// function (plain memcmp when no context is known).
bool sameCipherOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const CipherOid &expected);

// A block of a memory table, freed on every path.
class TableBlock {
public:
    explicit TableBlock(ZkMemoryCtx *memory) : memory_(memory) {}
    ~TableBlock() { qbr::tableFree(memory_, data_); }
    TableBlock(const TableBlock &) = delete;
    TableBlock &operator=(const TableBlock &) = delete;
    std::uint8_t **slot() { return &data_; }
    std::uint8_t *get() const { return data_; }
    std::uint8_t *release() {
        std::uint8_t *data = data_;
        data_ = nullptr;
        return data;
    }

private:
    ZkMemoryCtx *memory_;
    std::uint8_t *data_ = nullptr;
};

struct AlgorithmRelease {
    void operator()(ZkAlgorithmObject *object) const { ZkDestroyAlgorithmObject(&object); }
};
using OwnedAlgorithm = std::unique_ptr<ZkAlgorithmObject, AlgorithmRelease>;

// What a decode reads before it builds the cipher.
struct CipherDecodeStart {
    ZkAlgorithmObject **slot = nullptr;
    ZkLibCtx *ctx = nullptr;          // the slot object's, also set on err
    const std::uint8_t *params = nullptr; // NULL when absent (read as none)
    ZkU32 paramsLength = 0;
};

// The checks of a decode: an object argument (ZK_ERROR_NULL_ARG), the
// AlgorithmIdentifier kind (else ZK_ERROR_UNKNOWN_BER, recorded against the
// argument when it is an object), an algorithm object in the slot
// (ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_ALG_OBJ), then the decoded
// identifier `expected` (ZK_ERROR_UNKNOWN_BER).  Every refusal is recorded.
int startCipherDecode(ErrorSite &err, const ZkDerDecodeForm &form, void *object, const CipherOid &expected,
                      CipherDecodeStart *start);

// Binds the new cipher to OpenSSL for its life (all these ciphers run AES
// through it), then the caller's object in the slot gives way to it.  On
// failure the slot keeps its object and fresh still owns the cipher.
int installCipher(const ErrorSite &err, ZkAlgorithmObject **slot, OwnedAlgorithm &fresh);

// The argument checks of encode (no object argument, info), decode (info)
// and match (info) before the coder's own step, with the context of an
// encode or match set on err when it is one; any other selector goes to
// `other`.
template <typename Encode, typename Decode, typename Match, typename Other>
int routeCipherCoder(ErrorSite &err, ZkDerCoderInfo *info, void *object, ZkU32 selector, Encode encode, Decode decode,
                     Match match, Other other) {
    switch (selector) {
    case ZK_SEL_DER_ENCODE:
        if (object != nullptr)
            return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        err.setContext(qbr::isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
        return encode(info->encode);
    case ZK_SEL_DER_DECODE:
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return decode(info->decode);
    case ZK_SEL_DER_MATCH:
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        err.setContext(qbr::isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
        return match(info->match);
    default:
        return other();
    }
}

} // namespace qbr::der

#endif
