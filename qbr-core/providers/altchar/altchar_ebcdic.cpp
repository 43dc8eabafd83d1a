// altchar_ebcdic.cpp - the EBCDIC alternate character-set implementations.
//
// An alternate character set would be built from a named converter.  This
// library carries no converter, so the general body refuses every request
// and no alternate character set is ever installed; the two EBCDIC entry
// points stay so that an application asking for them gets a clear status.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_string.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/altchar/altchar_ebcdic";

constexpr const char kConverterEBCDIC500[] = "ibm-500_P100-1995";
constexpr const char kConverterEBCDIC1047[] = "ibm-1047_P100-1995";

template <std::uint32_t N>
constexpr std::uint32_t nameLength(const char (&)[N]) {
    return N - 1;
}
static_assert(nameLength(kConverterEBCDIC500) == 17 && nameLength(kConverterEBCDIC1047) == 18);

int runEBCDIC(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector, const char *function,
              const char *converter, std::uint32_t converterLength) {
    return qbr::Entry(kSource, function).recordInto(ctx).run([&](qbr::ErrorSite &err) {
        return err.pass(
            CorxAltCharSetGeneral(ctx, record, selector, converter, converterLength, CorxNormalStringByteLen),
            __LINE__);
    });
}

} // namespace

int CorxAltCharSetGeneral(ZkLibCtx *ctx, ZkAltCharSetRecord ** /*record*/, std::uint32_t /*selector*/,
                          const char * /*converterName*/, std::uint32_t /*converterNameLength*/,
                          CorxStringByteLength /*byteLength*/) {
    return qbr::ErrorSite(ctx, nullptr, kSource, "CorxAltCharSetGeneral")
        .raise(ZK_ERROR_UNSUPPORTED, __LINE__, "no character-set converter available");
}

extern "C" ZK_EXPORT int ZkAltCharSetEBCDIC500(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector) {
    return runEBCDIC(ctx, record, selector, "ZkAltCharSetEBCDIC500", kConverterEBCDIC500,
                     nameLength(kConverterEBCDIC500));
}

extern "C" ZK_EXPORT int ZkAltCharSetEBCDIC1047(ZkLibCtx *ctx, ZkAltCharSetRecord **record, ZkU32 selector) {
    return runEBCDIC(ctx, record, selector, "ZkAltCharSetEBCDIC1047", kConverterEBCDIC1047,
                     nameLength(kConverterEBCDIC1047));
}
