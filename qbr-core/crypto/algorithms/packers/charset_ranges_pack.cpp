// charset_ranges_pack.cpp - the specified-range packer: clear and protected
// alphabets given as character specifications, the same symbol count on
// both sides, optionally a number of fixed width padded with the clear
// alphabet's first character.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/algorithms/packers/charset_table_packer.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_status.h"

namespace {

// Packs text over a clear or protected alphabet into a value and its domain, and writes a value
// out as symbols again. Installing builds both alphabet tables and sets the pack and unpack
// functions on the FPE context, which must happen before either is called. Encryption packs over
// the clear table and unpacks over the protected one; decryption packs over the protected table,
// rewrites the value over the clear one, and unpacks over the clear table. Pack and unpack both
// replace the context's range list for the length of the call, so the context carries the table in
// use to the packing helpers.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/charset_ranges_pack";

using qbr::ByteReader;
using qbr::Direction;
using qbr::ErrorSite;
using namespace qbr::packers;

// PackData after the checks, on the text in the working character set.
int packSpecRanges(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction,
                   std::uint32_t *outputSymbolCount, ByteReader text, const PackBuffers &out) {
    // Not tested for NULL here: checkSpecCall, which CorxSpecRangesPackData hands to packFrame,
    // refuses a context without both tables.
    CorxSpecRangesPackerCtx *packer = packerOf(fpe);
    ZkMemoryCtx *memory = ctx->memory;
    const bool encrypt = direction == Direction::Encrypt;
    TableSwap swap(fpe);
    if (encrypt)
        swap.use(packer->clearTable, packer->clearCount);
    else
        swap.use(packer->protectedTable, packer->protectedCount);
    *outputSymbolCount = packer->width;

    std::uint32_t n = static_cast<std::uint32_t>(text.remaining());
    // Declared at function level because text is repointed at this block below and is read until
    // the packing is done.
    qbr::SecureBuffer padded(memory);
    if (packer->width != 0 && packer->width != n) {
        if (n > packer->width)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        if (!padded.allocate(packer->width, "CorxSpecRangesPackData", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        const std::uint32_t pad = packer->width - n;
        // The fill is the zero character of the table in use, so decryption pads with the
        // protected alphabet's first character. With width 6 and decimal digits "1234" becomes
        // "001234", and an empty text becomes six zeros.
        memory->Memset(padded.data(), static_cast<int>(fpe->rangeList.ranges[0].zeroChar), pad, memory);
        if (n != 0 && !text.copyBytes(n, padded.data() + pad))
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        text = ByteReader(padded.data(), packer->width);
        n = packer->width;
    }

    Packed packed(memory);
    if (int status = packOver(err, ctx, fpe, direction, text, &packed); status != 0)
        return status;
    if (encrypt) {
        if (int status = deliver(err, memory, {packed.value.data(), packed.valueLength},
                                 {packed.domain.data(), packed.domainLength}, out);
            status != 0)
            return status;
        *out.bitLength = packed.bits;
        return 0;
    }

    // Decrypting: the value read over the protected alphabet is rewritten
    // over the clear one, so that the domain is the clear domain the cipher
    // decrypts in; a value too large for it fails with
    // ZK_ERROR_INVALID_INPUT_LENGTH.
    swap.use(packer->clearTable, packer->clearCount);
    qbr::SecureBuffer rewritten(memory);
    if (!rewritten.allocate(n, "CorxSpecRangesPackData", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t written = 0;
    // The symbol count stays n on both sides. Two symbols reach 256 values over a 16-character
    // protected alphabet but only 100 over a 10-character clear one, which is how a value can be
    // too large here.
    if (int status = unpackOver(err, ctx, fpe, Direction::Encrypt,
                                {packed.value.data(), packed.valueLength, n, rewritten.data(), &written});
        status != 0)
        return status;
    Packed clear(memory);
    if (int status = packOver(err, ctx, fpe, direction, ByteReader(rewritten.data(), written), &clear); status != 0)
        return status;
    if (int status = deliver(err, memory, {clear.value.data(), clear.valueLength},
                             {clear.domain.data(), clear.domainLength}, out);
        status != 0)
        return status;
    *out.bitLength = clear.bits;
    return 0;
}

} // namespace

namespace qbr::packers {

int installSpecRanges(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                      const ZkFPESpecRangesPackingInfo &ranges) {
    if (ranges.inputChars == nullptr || ranges.outputChars == nullptr || ranges.padChar != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // The 0 after the width is inputLead: no extra character is put ahead of the clear alphabet,
    // so the padding is an ordinary character of it. With a width set, leading ones are therefore
    // dropped on unpacking, and "001234" comes back as "1234".
    const SpecInstallRequest request{ranges.mpCtx,         ranges.inputChars,        ranges.outputChars,
                                     ranges.padChar,       ranges.width,             0,
                                     CorxSpecRangesPackData, CorxSpecRangesUnpackData, CorxPackSpecRangesCtxDestroy};
    return installSpec(err, object, fpe, request);
}

} // namespace qbr::packers

// Takes specifications already in the working character set and uses them without conversion; the
// exported function at the end converts them first and then runs the same install.
int CorxFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return specScheme<ZkFPESpecRangesPackingInfo>(kSource, "CorxFPEPackingSpecRanges", object, info, selector,
                                                  SpecText::Working, installSpecRanges);
}

int CorxPackSpecRangesCtxDestroy(ZkAlgorithmObject *object, void *packerCtx) {
    return destroySpecPackerCtx(object, packerCtx);
}

int CorxSpecRangesPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                           unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                           unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecRangesPackData");
    const PackBuffers out{value, bufferSize, valueLength, domain, domainLength, bitLength};
    return packFrame(
        err, ctx, fpe, PackRequest{direction, textKind, outputSymbolCount, text, textLength}, out, checkSpecCall,
        [] {}, [&](Direction way, ByteReader in) { return packSpecRanges(err, ctx, fpe, way, outputSymbolCount, in, out); });
}

int CorxSpecRangesUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                             const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                             unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecRangesUnpackData");
    // This comes before the other checks, and the lambda below relies on it when it uses the
    // packer without a NULL test.
    if (int status = checkSpecCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxSpecRangesPackerCtx *packer = packerOf(fpe);
        // The ranges packer writes as many symbols as PackData read; the
        // caller's buffer holds symbolCount bytes.
        const std::uint32_t count = fpe->symbolCount != 0 ? fpe->symbolCount : symbolCount;
        // Tested before any symbol is written. With 6 symbols packed and room for 4, the call
        // reports 6 and leaves output untouched.
        if (count > symbolCount) {
            *outputLength = count;
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        }
        const Direction way = qbr::packDirection(direction);
        TableSwap swap(fpe);
        if (way == Direction::Encrypt)
            swap.use(packer->protectedTable, packer->protectedCount);
        else
            swap.use(packer->clearTable, packer->clearCount);
        std::uint32_t written = 0;
        if (int status = unpackOver(err, ctx, fpe, way, {value, valueLength, count, output, &written}); status != 0) {
            *outputLength = written;
            return status;
        }
        // The strip applies in both directions. An encrypted "007312" of width 6 leaves as "7312",
        // and packing it for decryption pads it back to six characters with the same zero
        // character, so the value is unchanged.
        if (packer->width != 0) {
            const auto zero = static_cast<unsigned char>(fpe->rangeList.ranges[0].zeroChar);
            std::uint32_t lead = 0;
            while (lead < written && output[lead] == zero)
                ++lead;
            // Source and target overlap, hence Memmove. If every symbol is the zero character,
            // nothing is moved and the length becomes 0.
            if (lead != 0 && lead < written)
                ctx->memory->Memmove(output, output + lead, written - lead, ctx->memory);
            written -= lead;
        }
        // Conversion follows the strip because the zero character is a code of the working
        // character set.
        return convertBack(err, ctx, fpe, textKind, output, written, symbolCount, outputLength);
    });
}

// The converted specifications live only until the install returns, which is enough because the
// tables hold character codes and not pointers into the text.
extern "C" ZK_EXPORT int ZkFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return specScheme<ZkFPESpecRangesPackingInfo>(kSource, "ZkFPEPackingSpecRanges", object, info, selector,
                                                  SpecText::Caller, installSpecRanges);
}
