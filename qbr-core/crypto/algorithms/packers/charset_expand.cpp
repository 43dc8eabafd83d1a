// charset_expand.cpp - character specifications ("x-y" runs, "--" for a hyphen)
// and the alphabet tables built from their expansions.
#include <cstdint>

#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/charset_table_packer.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns a character specification into the plain list of its characters, and such a list into the
// range table that maps characters to digit indexes. Expansion runs the same walk twice, first to
// count and then to write into a buffer of that size. Table building collects the characters in a
// presence map, so order and duplicates in the list do not matter, and then emits one range per
// run of adjacent codes. The two Corx functions check their arguments and hand the finished block
// to the caller, who then owns it.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/charset_expand";

using qbr::ByteReader;
using qbr::ErrorSite;
using namespace qbr::packers;

// Walks a specification once; with out NULL it only counts.  last is the
// last character written, lastSingle the last character written on its own.
int walkSpecification(ByteReader pattern, std::uint8_t lead, unsigned char *out, std::uint32_t *count) {
    // n advances whether or not anything is written, so the counting pass and the writing pass
    // agree. The reader is passed by value, which lets the caller start both passes from the same
    // place.
    std::uint32_t n = 0;
    auto put = [&](unsigned c) {
        if (out != nullptr)
            out[n] = static_cast<unsigned char>(c);
        ++n;
    };
    // The lead goes out first but does not set wroteAny, so a specification cannot use it as the
    // start of a range.
    if (lead != 0)
        put(lead);
    bool wroteAny = false;
    unsigned last = 0;
    unsigned lastSingle = 0;
    std::uint8_t c = 0;
    while (pattern.readU8(c)) {
        if (c >= kHighByte)
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
        if (c != kHyphen) {
            put(c);
            last = lastSingle = c;
            wroteAny = true;
            continue;
        }
        std::uint8_t next = 0;
        if (!pattern.readU8(next))
            return ZK_ERROR_INVALID_INPUT; // a hyphen at the end
        if (next == kHyphen) {
            put(kHyphen);
            last = lastSingle = kHyphen;
            wroteAny = true;
            continue;
        }
        if (next >= kHighByte)
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
        // A range from the character before it up to next.
        if (!wroteAny || next < lastSingle)
            return ZK_ERROR_INVALID_INPUT;
        // Starting after last rather than lastSingle keeps chained ranges from repeating
        // characters: in "a-c-e" the first range ends at c and the second adds only d and e. In
        // "a-e-c" the second range adds nothing, because c is not below the single a and last is
        // already e.
        for (unsigned d = last + 1; d <= next; ++d)
            put(d);
        if (next > last)
            last = next;
        if (n > UINT32_MAX / 2)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
    }
    *count = n;
    return 0;
}

int buildTable(const ErrorSite &err, ZkLibCtx *ctx, const char *characters, ZkFPERange **table,
               std::uint32_t *rangeCount) {
    bool present[kHighByte] = {};
    unsigned control = 0;
    bool haveControl = false;
    ByteReader reader = textReader(characters);
    std::uint8_t c = 0;
    while (reader.readU8(c)) {
        // 0x7F passes the walk but is refused here, as the table covers nothing above 0x7E.
        if (c > kLastPrintable)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        if (c < kControlLimit) {
            if (haveControl && c != control)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "two control characters");
            haveControl = true;
            control = c;
            continue;
        }
        present[c] = true;
    }
    // The alphabet: the control character, then the rest ascending.
    std::uint32_t radix = haveControl ? 1 : 0;
    std::uint32_t runs = haveControl ? 1 : 0;
    unsigned zero = haveControl ? control : 0;
    for (unsigned code = kControlLimit; code <= kLastPrintable; ++code) {
        if (!present[code])
            continue;
        if (radix == 0)
            zero = code;
        // A run begins where the code below it is absent. This must agree with the merging loop
        // further down, since runs sizes the block that loop fills.
        if (!present[code - 1] || code == kControlLimit)
            ++runs;
        ++radix;
    }
    if (radix < 2)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabet of fewer than two characters");

    qbr::SecureBuffer block(ctx->memory);
    if (!block.allocate(static_cast<std::uint32_t>(runs * sizeof(ZkFPERange)), "CorxBuildTablesFromRangeAlloc",
                        __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *ranges = reinterpret_cast<ZkFPERange *>(block.data());
    std::uint32_t r = 0;
    std::uint32_t index = 0;
    if (haveControl) {
        ranges[r++] = ZkFPERange{control, control, 0, 0, control, zero, radix};
        index = 1;
    }
    for (unsigned code = kControlLimit; code <= kLastPrintable; ++code) {
        if (!present[code])
            continue;
        unsigned end = code;
        while (end + 1 <= kLastPrintable && present[end + 1])
            ++end;
        const std::uint32_t lastIndex = index + (end - code);
        // code - index is the amount to subtract from a character to get its index. For "0-9A-F"
        // the ranges are 48 to 57 with indexes 0 to 9 and offset 48, then 65 to 70 with indexes 10
        // to 15 and offset 55, both with zero character 48 and radix 16.
        ranges[r++] = ZkFPERange{code, end, index, lastIndex, code - index, zero, radix};
        index = lastIndex + 1;
        // The loop's increment then moves past the run, so its inner characters do not start
        // ranges of their own.
        code = end;
    }
    *table = static_cast<ZkFPERange *>(block.release());
    *rangeCount = runs;
    return 0;
}

} // namespace

namespace qbr::packers {

int expandSpecification(const ErrorSite &err, const char *specification, std::uint8_t lead, SecureBuffer &out) {
    const ByteReader pattern = textReader(specification);
    std::uint32_t count = 0;
    if (int status = walkSpecification(pattern, lead, nullptr, &count); status != 0)
        return err.raise(status, __LINE__);
    if (!out.allocate(count + 1, "CorxAdjustRangeAlloc", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t written = 0;
    if (int status = walkSpecification(pattern, lead, out.data(), &written); status != 0)
        return err.raise(status, __LINE__);
    out.data()[written] = 0;
    return 0;
}

} // namespace qbr::packers

int CorxAdjustRangeAlloc(ZkLibCtx *ctx, const char *specification, std::uint8_t lead, char **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxAdjustRangeAlloc");
    // Cleared before the checks so that a caller who gave an out pointer finds NULL after a
    // failure.
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || specification == nullptr || out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return qbr::guarded(err, [&] {
        qbr::SecureBuffer text(ctx->memory);
        if (int status = expandSpecification(err, specification, lead, text); status != 0)
            return status;
        *out = static_cast<char *>(text.release());
        return 0;
    });
}

int CorxBuildTablesFromRangeAlloc(ZkLibCtx *ctx, const char *characters, ZkFPERange **table,
                                  std::uint32_t *rangeCount) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildTablesFromRangeAlloc");
    if (table != nullptr)
        *table = nullptr;
    if (ctx == nullptr || characters == nullptr || table == nullptr || rangeCount == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    *rangeCount = 0;
    // buildTable stores the table and its count together as its last step, so a failure inside it
    // leaves NULL and 0.
    return qbr::guarded(err, [&] { return buildTable(err, ctx, characters, table, rangeCount); });
}
