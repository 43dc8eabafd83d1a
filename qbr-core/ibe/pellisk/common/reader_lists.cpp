// reader_lists.cpp - the coder and schema-decoder fallbacks of the
// secure-file and secure-mail readers.
#include "qbr-core/ibe/pellisk/common/reader_lists.h"

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_status.h"

namespace qbr::tarnix {

namespace {

// Picks the coder list and the decoder list independently, so a caller may supply one and take the
// other from the library context. keptList folds a missing record, a null array and a zero count
// into null, which leaves readerLists one failure case per list. The chosen pointers are borrowed
// and stay tied to their source. withBfSha256 extends a coder list in an array the caller
// provides.
const ZkLibCtxFunctionList *keptList(ZkLibCtx *ctx, InfoKey key) {
    const auto *kept = static_cast<const ZkLibCtxFunctionList *>(CorxGetLibCtxInfo(ctx, infoKey(key)));
    if (kept == nullptr || kept->functions == nullptr || kept->count == 0)
        return nullptr;
    return kept;
}

} // namespace

int readerLists(ZkLibCtx *ctx, const ZkPkcs7ReadInfo *given, ReaderLists &lists) {
    if (given != nullptr && given->coders != nullptr && given->coderCount != 0) {
        lists.coders = given->coders;
        lists.coderCount = given->coderCount;
    } else if (const ZkLibCtxFunctionList *kept = keptList(ctx, InfoKey::DerCoderArray); kept != nullptr) {
        lists.coders = reinterpret_cast<const ZkDerCoder *>(kept->functions);
        lists.coderCount = kept->count;
    } else {
        return ZK_ERROR_NO_DER_CODERS;
    }
    // The coders are already stored here, so a failure below leaves lists half filled; use it only
    // after a return of 0.
    if (given != nullptr && given->decoders != nullptr && given->decoderCount != 0) {
        lists.decoders = given->decoders;
        lists.decoderCount = given->decoderCount;
    } else if (const ZkLibCtxFunctionList *kept = keptList(ctx, InfoKey::SchemaDecodeArray); kept != nullptr) {
        lists.decoders = reinterpret_cast<const ZkIdentitySchemaDecode *>(kept->functions);
        lists.decoderCount = kept->count;
    } else {
        return ZK_ERROR_NO_SCHEMA_DECODERS;
    }
    return 0;
}

ZkU32 withBfSha256(const ZkDerCoder *coders, ZkU32 count, ZkDerCoder *out) {
    ZkU32 written = 0;
    bool inserted = false;
    for (ZkU32 i = 0; i < count; ++i) {
        out[written++] = coders[i];
        // The flag limits growth to one entry, which keeps count + 1 slots enough: X, BF, BF
        // becomes X, BF, BFwSHA256, BF and 4 is returned.
        if (!inserted && coders[i] == ZkDerCoderBFType1IBE) {
            out[written++] = ZkDerCoderBFType1IBEwSHA256;
            inserted = true;
        }
    }
    return written;
}

} // namespace qbr::tarnix
