// fpesimplenums.cpp - the simple-numbers format: unsigned integers between
// two bounds.  It is the numbers format with bounds that have neither sign
// nor decimal point; its width is the digit count of the longer bound, so a
// value written with grouping separators may need more room than that (the
// Reformat then answers ZK_ERROR_BUFFER_TOO_SMALL with the length it needs).
#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/fpe/fpenums.h"
#include "quiblumo/zk_fpe.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpesimplenums";

} // namespace

int CorxFPEImplSimpleNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                             std::uint32_t selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplSimpleNumbers", object, selector).run([&](qbr::ErrorSite &err) {
        return qbr::fpe::installNumbersFormat(err, *object, minimum, maximum, mpCtx, 0);
    });
}

extern "C" ZK_EXPORT int ZkFPEImplSimpleNumbers(ZkFPEObject **object, void *info, ZkU32 selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplSimpleNumbers", object, selector).run([&](qbr::ErrorSite &err) {
        return qbr::fpe::installNumbersFromInfo(err, *object, info, 0);
    });
}
