// datetimepack.cpp - the date-time packer.  The date format has already
// turned a date into its place within the format's span; its 56-byte record
// carries that value and the span's largest value behind 40 bytes of its
// own.  The packer hands the value to the cipher and keeps a copy of the
// record, so that the cipher's result goes back into the record with the
// format's own bytes intact.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/algorithms/packers/numberspack.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/datetimepack";

using qbr::ErrorSite;
using qbr::packers::PackBuffers;

// A word of the record in the machine's byte order.
bool readWord(qbr::ByteReader &record, std::uint64_t *word) { return record.copyBytes(sizeof *word, word); }

std::uint32_t bitLengthOf(std::uint64_t value) {
    std::uint32_t bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// The packer context: the record of the last PackData.  It is allocated once,
// at the install, from the object's memory table, and freed with the FPE
// context; a PackData only marks it empty or full, so packing allocates
// nothing and never mixes memory tables.
struct DateRecord {
    std::uint32_t full; // a record was packed and not given up since
    unsigned char bytes[kFPEDateRecordLength];
};

int recordDestroy(ZkAlgorithmObject *object, void *record) { return CorxSimpleCtxDestroy(object, record); }

DateRecord *recordOf(CorxFPECtx *fpe) {
    if (fpe->PackData != CorxDateTimePackData)
        return nullptr;
    return static_cast<DateRecord *>(fpe->packerCtx);
}

int installDateTime(const ErrorSite &err, ZkAlgorithmObject *object, ZkFPEPackingInfo *info) {
    if (info->packingInfo != nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "the date-time packer takes no info");
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *record = static_cast<DateRecord *>(
        qbr::tableAlloc(memory, sizeof(DateRecord), ZK_MEM_FLAG_NONE, "ZkFPEPackingDateTime", __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(record, 0, sizeof(DateRecord));

    CorxFPECtx *fpe = info->fpeCtx;
    CorxFreeFPECtx(object, qbr::header(object)->libCtx, fpe);
    fpe->packerCtx = record;
    fpe->packerCtxDestroy = recordDestroy;
    fpe->PackData = CorxDateTimePackData;
    fpe->UnpackData = CorxDateTimeUnpackData;
    fpe->packedUnit = 1;
    return 0;
}

int packDate(const ErrorSite &err, CorxFPECtx *fpe, std::uint32_t *outputSymbolCount, qbr::ByteReader text,
             const PackBuffers &out) {
    DateRecord *record = recordOf(fpe);
    if (record == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "not the date-time packer");
    *outputSymbolCount = 0;
    // The record of the previous value is given up whatever happens next.
    OPENSSL_cleanse(record, sizeof(DateRecord));

    qbr::ByteReader words = text;
    std::uint64_t largest = 0;
    std::uint64_t number = 0;
    if (!words.skip(kFPEDateRecordLargestOffset) || !readWord(words, &largest) || !readWord(words, &number))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "date record too short");
    if (number > largest)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "value above the largest value");
    // A span of one value leaves nothing to encrypt: the cipher would hand
    // the clear value back as its own result.
    if (largest == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "largest value 0");

    const std::uint32_t numberLength = CorxGetUInt64PackedLength(number);
    const std::uint32_t largestLength = CorxGetUInt64PackedLength(largest);
    *out.domainLength = largestLength;
    if (largestLength > out.size || !out.present()) {
        *out.valueLength = largestLength;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }

    text.copyBytes(kFPEDateRecordLength, record->bytes); // the whole record is there: read above
    record->full = 1;

    CorxUInt64ToPackedData(number, out.value, numberLength);
    *out.valueLength = numberLength;
    CorxUInt64ToPackedData(largest, out.domain, largestLength);
    *out.bitLength = bitLengthOf(largest);
    return 0;
}

int unpackDate(const ErrorSite &err, CorxFPECtx *fpe, const unsigned char *value, std::uint32_t valueLength,
               unsigned char *output, std::uint32_t *outputLength) {
    if (fpe == nullptr || output == nullptr || outputLength == nullptr || (value == nullptr && valueLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *outputLength = kFPEDateRecordLength;
    if (valueLength > 8)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value of more than 8 octets");
    const DateRecord *record = recordOf(fpe);
    if (record == nullptr || record->full == 0)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "no date record packed");
    std::uint64_t number = 0;
    CorxPackedDataToUInt64(value, valueLength, &number);
    std::memmove(output, record->bytes, kFPEDateRecordValueOffset);
    std::memcpy(output + kFPEDateRecordValueOffset, &number, sizeof number);
    return 0;
}

} // namespace

int CorxDateTimePackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/, std::uint32_t /*textKind*/,
                         std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                         unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxDateTimePackData");
    if (fpe == nullptr || outputSymbolCount == nullptr || text == nullptr || valueLength == nullptr ||
        domainLength == nullptr || bitLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        return packDate(err, fpe, outputSymbolCount, qbr::ByteReader(text, textLength),
                        PackBuffers{value, bufferSize, valueLength, domain, domainLength, bitLength});
    });
}

int CorxDateTimeUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t /*direction*/, std::uint32_t /*textKind*/,
                           const unsigned char *value, std::uint32_t valueLength, std::uint32_t /*symbolCount*/,
                           unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxDateTimeUnpackData");
    return qbr::guarded(err, [&] { return unpackDate(err, fpe, value, valueLength, output, outputLength); });
}

extern "C" ZK_EXPORT int ZkFPEPackingDateTime(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkFPEPackingDateTime")
        .object(object, qbr::ObjectKind::Algorithm, ZK_ERROR_INVALID_ALG_OBJ)
        .check(selector == ZK_SEL_PACKING_SCHEME, ZK_ERROR_INVALID_TYPE)
        .notNull(info)
        .rule([&] { return info->fpeCtx != nullptr; }, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) { return installDateTime(err, object, info); });
}
