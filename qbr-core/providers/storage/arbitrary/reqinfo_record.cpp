// reqinfo_record.cpp - the stored form of a pending key request: the
// caller's record to DER and back, and the item-name suffixes.
//
// The DER is Asn1RequestInfo (arbitrarystore.h) with timeOfStore a
// GeneralizedTime of X.690 section 11.7 form, "YYYYMMDDHHMMSSZ".  What is
// read back comes in one block so that a retrieval hands out one pointer;
// the block is wiped when freed, as the identity and location are the
// caller's.
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/storage/arbitrary/reqinfo_record.cpp";
constexpr std::uint8_t kGeneralizedTimeTag = 0x18;
// With fifteen characters, a time element written or accepted here is 17 octets in all: the tag,
// one length octet and the text.
constexpr std::uint32_t kGeneralizedTimeLength = 15;

using qbr::ErrorSite;

// Works out again, from the fields, the size that CorxReadReqInfoDerAlloc allocated, so that the
// wipe covers the struct and the copies behind it. This holds only while the lengths and location
// are as the read left them. A 20-octet identity, no certificate request and the location "abc"
// give the struct's size plus 20 + 4.
std::uint32_t blockLength(const CorxReqInfoRecord *record) {
    std::uint32_t length = sizeof(CorxReqInfoRecord) + record->encodedIdLength + record->certRequestDerLength;
    if (record->location != nullptr)
        length += static_cast<std::uint32_t>(std::strlen(record->location)) + 1;
    return length;
}

} // namespace

// Formats the time as a finished DER element on the stack, then lends the encoder pointers to the
// caller's own fields. The outputs are cleared before the remaining checks, so that every later
// refusal finds them empty.
int CorxBuildReqInfoDerAlloc(ZkLibCtx *ctx, const CorxReqInfoRecord *record, const ZkTime *when, std::uint8_t **der,
                             std::uint32_t *derLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxBuildReqInfoDerAlloc");
    if (der == nullptr || derLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *der = nullptr;
    *derLength = 0;
    if (ctx == nullptr || record == nullptr || when == nullptr ||
        (record->encodedId == nullptr && record->encodedIdLength > 0) ||
        (record->certRequestDer == nullptr && record->certRequestDerLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Tag and length are set at once and the text goes in at offset 2. The last octet is room past
    // the element, whose length is passed on as 17.
    std::uint8_t time[2 + kGeneralizedTimeLength + 1] = {kGeneralizedTimeTag, kGeneralizedTimeLength};
    // A month of 0 marks a time that was not set and is refused by itself. The converted text must
    // have exactly 15 characters, because the length octet before it is already fixed.
    if (CorxIsValidTime(ctx, when) != 0 || when->month == 0 ||
        CorxConvertZkTimeToGen(when, reinterpret_cast<char *>(time + 2)) != kGeneralizedTimeLength)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Measured as size_t and bounded here, since the length is narrowed to 32 bits below.
    const std::size_t locationLength = record->location == nullptr ? 0 : std::strlen(record->location);
    if (locationLength > UINT32_MAX / 2)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // The record's own timeOfStore and statusIfPresent are not written; the stamp comes from when.
    const CorxRequestInfo info{record->encodedId,
                               record->encodedIdLength,
                               record->ibeKeyRequest != 0 ? 1 : 0,
                               record->certRequestDer,
                               record->certRequestDerLength,
                               record->storageType,
                               record->location,
                               static_cast<std::uint32_t>(locationLength),
                               time,
                               2 + kGeneralizedTimeLength};
    return err.pass(CorxEncodeRequestInfoAlloc(ctx, &info, der, derLength), __LINE__);
}

void CorxFreeReqInfoDer(ZkLibCtx *ctx, std::uint8_t *der, std::uint32_t derLength) {
    if (ctx == nullptr || der == nullptr)
        return;
    OPENSSL_cleanse(der, derLength);
    qbr::tableFree(ctx->memory, der);
}

// Makes all its checks on the decoded view, which still points into der, and allocates only
// afterwards. No refusal therefore has a block to give back, and the copying that follows cannot
// fail.
int CorxReadReqInfoDerAlloc(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t derLength,
                            CorxReqInfoRecord **record) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxReadReqInfoDerAlloc");
    if (record == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *record = nullptr;
    if (ctx == nullptr || (der == nullptr && derLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxRequestInfo info{};
    if (der == nullptr || CorxDecodeRequestInfo(ctx, der, derLength, &info) != 0)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    ZkTime stored{};
    // The length is compared first because the field may be any DER element, even one too short
    // for the octets read next.
    if (info.timeOfStoreLength != 2 + kGeneralizedTimeLength || info.timeOfStore[0] != kGeneralizedTimeTag ||
        info.timeOfStore[1] != kGeneralizedTimeLength ||
        CorxConvertGenTimeToZkTime(ctx, reinterpret_cast<const char *>(info.timeOfStore + 2), kGeneralizedTimeLength,
                                   &stored) != 0 ||
        stored.month == 0 || CorxIsValidTime(ctx, &stored) != 0)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__, "time of storing");
    // The decoded value is a signed 64-bit integer, while the record keeps 32 bits; without this
    // range check the cast below would drop the high bits.
    if (info.storageType < 0 || info.storageType > static_cast<std::int64_t>(UINT32_MAX))
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__, "storage type");
    // blockLength measures the location with strlen, so an inner NUL would make the later wipe
    // stop short of the block's end.
    if (info.locationLength > 0 && std::memchr(info.location, 0, info.locationLength) != nullptr)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__, "location");
    // The decoded lengths lie within derLength, so the sum fits.
    const std::uint64_t total = sizeof(CorxReqInfoRecord) + std::uint64_t(info.encodedIdLength) +
                                info.certRequestDerLength + (info.locationLength > 0 ? info.locationLength + 1 : 0);
    if (total > UINT32_MAX)
        return err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
    auto *block = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(total), 0, "CorxReadReqInfoDerAlloc", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *made = reinterpret_cast<CorxReqInfoRecord *>(block);
    *made = CorxReqInfoRecord{};
    // The copies are octets and text without alignment needs, so they are packed straight behind
    // the struct. An empty field takes no room and leaves its pointer NULL.
    std::uint8_t *at = block + sizeof(CorxReqInfoRecord);
    if (info.encodedIdLength > 0) {
        std::memcpy(at, info.encodedId, info.encodedIdLength);
        made->encodedId = at;
        made->encodedIdLength = info.encodedIdLength;
        at += info.encodedIdLength;
    }
    if (info.certRequestDerLength > 0) {
        std::memcpy(at, info.certRequestDer, info.certRequestDerLength);
        made->certRequestDer = at;
        made->certRequestDerLength = info.certRequestDerLength;
        at += info.certRequestDerLength;
    }
    if (info.locationLength > 0) {
        std::memcpy(at, info.location, info.locationLength);
        at[info.locationLength] = 0;
        made->location = reinterpret_cast<const char *>(at);
    }
    made->ibeKeyRequest = info.ibeKeyRequest != 0 ? 1 : 0;
    made->storageType = static_cast<std::uint32_t>(info.storageType);
    // statusIfPresent stays 0, as the DER does not carry it.
    made->timeOfStore = stored;
    *record = made;
    return 0;
}

void CorxFreeReqInfoRecord(ZkLibCtx *ctx, CorxReqInfoRecord *record) {
    if (ctx == nullptr || record == nullptr)
        return;
    // The size is taken from the record before the wipe clears the fields it depends on.
    OPENSSL_cleanse(record, blockLength(record));
    qbr::tableFree(ctx->memory, record);
}

namespace qbr::reqinfo {

// The exact length is tested first, which keeps the comparison and the index of the dot inside
// name. *number is written only on success.
bool itemNumber(const char *entry, std::uint32_t entryLength, const char *name, std::uint32_t nameLength,
                std::uint32_t *number) {
    if (entry == nullptr || name == nullptr || nameLength != entryLength + 1 + kSuffixLetters ||
        std::memcmp(name, entry, entryLength) != 0 || name[entryLength] != '.')
        return false;
    std::uint32_t value = 0;
    // Runs from the last letter to the first, because the first is the lowest digit. For "CBAA"
    // the value goes 0, 0, 1, then 1 * 26 + 2 = 28.
    for (std::uint32_t i = kSuffixLetters; i-- > 0;) {
        const char letter = name[entryLength + 1 + i];
        if (letter < 'A' || letter > 'Z')
            return false;
        value = value * 26 + static_cast<std::uint32_t>(letter - 'A');
    }
    if (number != nullptr)
        *number = value;
    return true;
}

bool suffixOf(std::uint32_t number, char letters[kSuffixLetters]) {
    if (number >= kSuffixCount)
        return false;
    // Lowest digit first, the reverse of itemNumber: 28 gives 'C' (28 % 26 = 2), then 'B' (1),
    // then 'A' twice. No NUL is added after the letters.
    for (std::uint32_t i = 0; i < kSuffixLetters; ++i) {
        letters[i] = static_cast<char>('A' + number % 26);
        number /= 26;
    }
    return true;
}

} // namespace qbr::reqinfo
