// cctrackpack.cpp - the specified-range, character-set and card-track
// packers: alphabets given as character specifications, turned into range
// tables at install, and the ranges packer run over those tables.
#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"

#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/packers/asciipack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/cctrackpack";

using qbr::ErrorSite;
using namespace qbr::packers;

// Alphabet characters are single bytes below 0x80; a byte from 0x80 up is
// inside a multi-byte UTF-8 sequence and never taken apart.
constexpr unsigned kHighByte = 0x80;
constexpr unsigned kControlLimit = 0x20; // codes below are control characters
constexpr unsigned kLastPrintable = 0x7E;
constexpr unsigned char kHyphen = '-';
// The clear alphabet of the character-set packer begins with this code
// (digit 0): it pads clear values on the left and never stands for a
// character of the caller's text.
constexpr unsigned char kCharSetLead = 0x01;

// The magnetic-stripe alphabets (ISO/IEC 7811-2): track 1 is 0x20..0x5F,
// tracks 2 and 3 are 0x30..0x3F.
constexpr const char kTrack1Chars[] = "A-Z!@#$%^&*()--_[]\\:;,<.>/?+='\" 0-9";
constexpr const char kTrack23Chars[] = ":;<>?=0-9";

// ---------------------------------------------------------------------------
// Specifications.

// Walks a specification once; with out NULL it only counts.  last is the
// last character written, lastSingle the last character written on its own.
int expandSpecification(const unsigned char *pattern, unsigned char lead, unsigned char *out, std::uint32_t *count) {
    std::uint32_t n = 0;
    auto put = [&](unsigned char c) {
        if (out != nullptr)
            out[n] = c;
        ++n;
    };
    if (lead != 0)
        put(lead);
    bool wroteAny = false;
    unsigned last = 0;
    unsigned lastSingle = 0;
    for (std::size_t i = 0; pattern[i] != 0;) {
        const unsigned c = pattern[i];
        if (c >= kHighByte)
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
        if (c != kHyphen) {
            put(static_cast<unsigned char>(c));
            last = lastSingle = c;
            wroteAny = true;
            ++i;
            continue;
        }
        const unsigned next = pattern[i + 1];
        if (next == 0)
            return ZK_ERROR_INVALID_INPUT; // a hyphen at the end
        if (next == kHyphen) {
            put(kHyphen);
            last = lastSingle = kHyphen;
            wroteAny = true;
            i += 2;
            continue;
        }
        if (next >= kHighByte)
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
        // A range from the character before it up to next.
        if (!wroteAny || next < lastSingle)
            return ZK_ERROR_INVALID_INPUT;
        for (unsigned d = last + 1; d <= next; ++d)
            put(static_cast<unsigned char>(d));
        if (next > last)
            last = next;
        i += 2;
        if (n > UINT32_MAX / 2)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
    }
    *count = n;
    return 0;
}

int adjustRange(const ErrorSite &err, ZkLibCtx *ctx, const char *specification, std::uint8_t lead, char **out) {
    const auto *pattern = reinterpret_cast<const unsigned char *>(specification);
    std::uint32_t count = 0;
    if (int status = expandSpecification(pattern, lead, nullptr, &count); status != 0)
        return err.raise(status, __LINE__);
    Block text(ctx->memory);
    if (!text.allocate(count + 1, "CorxAdjustRangeAlloc", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t written = 0;
    if (int status = expandSpecification(pattern, lead, text.data(), &written); status != 0)
        return err.raise(status, __LINE__);
    text.data()[written] = 0;
    *out = static_cast<char *>(text.release());
    return 0;
}

int buildTable(const ErrorSite &err, ZkLibCtx *ctx, const char *characters, ZkFPERange **table,
               std::uint32_t *rangeCount) {
    bool present[kHighByte] = {};
    unsigned control = 0;
    bool haveControl = false;
    for (const auto *p = reinterpret_cast<const unsigned char *>(characters); *p != 0; ++p) {
        const unsigned c = *p;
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
    for (unsigned c = kControlLimit; c <= kLastPrintable; ++c) {
        if (!present[c])
            continue;
        if (radix == 0)
            zero = c;
        if (!present[c - 1] || c == kControlLimit)
            ++runs;
        ++radix;
    }
    if (radix < 2)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabet of fewer than two characters");

    Block block(ctx->memory);
    if (!block.allocate(static_cast<std::uint32_t>(runs * sizeof(ZkFPERange)), "CorxBuildTablesFromRangeAlloc",
                        __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *ranges = reinterpret_cast<ZkFPERange *>(block.data());
    std::uint32_t r = 0;
    std::uint32_t index = 0;
    if (haveControl) {
        ranges[r++] = ZkFPERange{control, control, 0, 0, control, zero, radix};
        index = 1;
    }
    for (unsigned c = kControlLimit; c <= kLastPrintable; ++c) {
        if (!present[c])
            continue;
        unsigned end = c;
        while (end + 1 <= kLastPrintable && present[end + 1])
            ++end;
        const std::uint32_t lastIndex = index + (end - c);
        ranges[r++] = ZkFPERange{c, end, index, lastIndex, c - index, zero, radix};
        index = lastIndex + 1;
        c = end;
    }
    *table = static_cast<ZkFPERange *>(block.release());
    *rangeCount = runs;
    return 0;
}

// ---------------------------------------------------------------------------
// Texts in the working character set.

// Converts the text UnpackData wrote in place back as the text kind says;
// never writes more than room bytes.
int convertBack(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t textKind,
                unsigned char *output, std::uint32_t length, std::uint32_t room, std::uint32_t *outputLength) {
    *outputLength = length;
    if (!unpackConverts(textKind, fpe))
        return 0;
    Converted back(ctx);
    if (int status = back.run(true, kFromWorkingSet, output, length); status != 0)
        return err.pass(status, __LINE__);
    if (back.length() > room) {
        *outputLength = back.length();
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    if (back.text() != output)
        ctx->memory->Memmove(output, back.text(), back.length(), ctx->memory);
    *outputLength = back.length();
    return 0;
}

// ---------------------------------------------------------------------------
// Running the ranges packer over a table of our own.

// Points the FPE context's range list at a table for one call and restores
// the context's own list on every path.  Groups B and C stay off: the
// context's own counts would index past our table.  Key-number embedding
// (flag 0x100 or a key number) therefore meets the ranges packer's group
// check, as these packers have no protected groups to embed into.
class TableSwap {
public:
    explicit TableSwap(CorxFPECtx *fpe) : fpe_(fpe), saved_(fpe->rangeList) {}
    TableSwap(const TableSwap &) = delete;
    TableSwap &operator=(const TableSwap &) = delete;
    ~TableSwap() { fpe_->rangeList = saved_; }

    void use(ZkFPERange *table, std::uint32_t count) {
        fpe_->rangeList = ZkFPERangeList{count, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0,
                                         saved_.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM, table};
    }

private:
    CorxFPECtx *fpe_;
    ZkFPERangeList saved_;
};

// The bit length of (radix - 1): bits per symbol at most.
std::uint32_t bitsPerSymbol(std::uint32_t radix) {
    std::uint32_t bits = 0;
    for (std::uint32_t v = radix - 1; v != 0; v >>= 1)
        ++bits;
    return bits == 0 ? 1 : bits;
}

// Value and domain of one ranges-packer run, in buffers large enough for
// any text of its length.
struct Packed {
    explicit Packed(ZkMemoryCtx *memory) : value(memory), domain(memory) {}
    Block value;
    Block domain;
    std::uint32_t size = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
};

int packOver(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction,
             const unsigned char *text, std::uint32_t n, Packed *packed) {
    const std::uint64_t bits = static_cast<std::uint64_t>(n) * bitsPerSymbol(fpe->rangeList.ranges[0].radix);
    const std::uint64_t size = bits / 8 + 2;
    if (size > UINT32_MAX / 2)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    packed->size = static_cast<std::uint32_t>(size);
    if (!packed->value.allocate(packed->size, "packOver", __LINE__) ||
        !packed->domain.allocate(packed->size, "packOver", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t outputSymbols = 0;
    return err.pass(CorxASCIIPackData(ctx, fpe, direction, kFPETextAsIs, &outputSymbols, text, n,
                                      packed->value.data(), packed->size, &packed->valueLength,
                                      packed->domain.data(), &packed->domainLength, &packed->bits),
                    __LINE__);
}

// The last step of PackData: value and domain into the caller's buffers, or
// 22 with both lengths at the domain's byte length.
int deliver(const ErrorSite &err, ZkMemoryCtx *memory, const unsigned char *v, std::uint32_t vLength,
            const unsigned char *d, std::uint32_t dLength, unsigned char *value, std::uint32_t bufferSize,
            std::uint32_t *valueLength, unsigned char *domain, std::uint32_t *domainLength) {
    if (dLength > bufferSize || vLength > bufferSize || value == nullptr || domain == nullptr) {
        *valueLength = dLength;
        *domainLength = dLength;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    memory->Memcpy(value, v, vLength, memory);
    memory->Memcpy(domain, d, dLength, memory);
    *valueLength = vLength;
    *domainLength = dLength;
    return 0;
}

CorxSpecRangesPackerCtx *packerOf(CorxFPECtx *fpe) {
    auto *packer = static_cast<CorxSpecRangesPackerCtx *>(fpe->packerCtx);
    if (packer == nullptr || packer->clearTable == nullptr || packer->protectedTable == nullptr)
        return nullptr;
    return packer;
}

int checkCall(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe) {
    if (ctx == nullptr || fpe == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    if (packerOf(fpe) == nullptr || fpe->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// Integers.

// The number of base-radix digits of the big-endian number d (1 for 0).
int digitCount(const ZkMpIntOps *ops, ZkMpIntCtx *mpCtx, const unsigned char *d, std::uint32_t length,
               std::uint32_t radix, std::uint32_t *count) {
    Mp x(ops);
    if (int status = x.create(mpCtx); status != 0)
        return status;
    if (int status = ops->OctetStringToMpInt(0, d, length, x.get()); status != 0)
        return status;
    std::uint32_t m = 0;
    int cls = ZK_MP_INT_POSITIVE_ODD;
    do {
        ZkU32 remainder = 0;
        if (int status = ops->DivideUInt32(x.get(), radix, x.get(), &remainder); status != 0)
            return status;
        ++m;
        if (int status = ops->EvenOddZeroPositiveNegative(x.get(), &cls); status != 0)
            return status;
    } while (cls != ZK_MP_INT_ZERO);
    *count = m;
    return 0;
}

// radix^m - 1 as minimal big-endian octets in out (size bytes) and its bit
// length.
int fullDomain(const ZkMpIntOps *ops, ZkMpIntCtx *mpCtx, std::uint32_t radix, std::uint32_t m, Block *out,
               std::uint32_t *length, std::uint32_t *bits) {
    Mp d(ops);
    if (int status = d.create(mpCtx); status != 0)
        return status;
    if (int status = ops->UInt32ToMpInt(1, d.get()); status != 0)
        return status;
    for (std::uint32_t i = 0; i < m; ++i)
        if (int status = ops->MultiplyUInt32(d.get(), radix, d.get()); status != 0)
            return status;
    if (int status = ops->SubtractUInt32(d.get(), 1, d.get()); status != 0)
        return status;
    int bitLength = 0;
    if (int status = ops->GetBitLength(d.get(), &bitLength); status != 0)
        return status;
    int negative = 0;
    std::uint32_t size = 0;
    if (int status = ops->MpIntToOctetString(d.get(), &negative, nullptr, 0, &size);
        status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    if (!out->allocate(size, "fullDomain", __LINE__))
        return ZK_ERROR_MEMORY;
    if (int status = ops->MpIntToOctetString(d.get(), &negative, out->data(), size, length); status != 0)
        return status;
    *bits = static_cast<std::uint32_t>(bitLength);
    return 0;
}

// Grows the position ranges to m zeroed entries (existing entries kept).
int growPositions(ZkMemoryCtx *memory, CorxFPECtx *fpe, std::uint32_t m) {
    if (fpe->symbolCount >= m && fpe->positionRanges != nullptr)
        return 0;
    if (m > UINT32_MAX / sizeof(std::uint32_t))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    Block grown(memory);
    if (!grown.allocate(static_cast<std::uint32_t>(m * sizeof(std::uint32_t)), "CorxCharSetsPackData", __LINE__))
        return ZK_ERROR_MEMORY;
    if (fpe->positionRanges != nullptr && fpe->symbolCount != 0)
        memory->Memcpy(grown.data(), fpe->positionRanges,
                       static_cast<std::uint32_t>(fpe->symbolCount * sizeof(std::uint32_t)), memory);
    wipeFree(memory, fpe->positionRanges);
    fpe->positionRanges = static_cast<std::uint32_t *>(grown.release());
    fpe->symbolCount = m;
    return 0;
}

// ---------------------------------------------------------------------------
// Installing.

void freeTables(ZkMemoryCtx *memory, CorxSpecRangesPackerCtx *packer) {
    qbr::tableFree(memory, packer->clearTable);
    qbr::tableFree(memory, packer->protectedTable);
    packer->clearTable = nullptr;
    packer->protectedTable = nullptr;
}

int destroyPackerCtx(ZkAlgorithmObject *object, void *packerCtx) {
    if (object == nullptr || packerCtx == nullptr)
        return 0;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *packer = static_cast<CorxSpecRangesPackerCtx *>(packerCtx);
    freeTables(memory, packer);
    wipeFree(memory, packer);
    return 0;
}

// An expanded specification, freed on scope exit.
class Expanded {
public:
    explicit Expanded(ZkLibCtx *ctx) : ctx_(ctx) {}
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;
    ~Expanded() {
        void *block = text_;
        ZkFree(ctx_, &block);
    }
    char **slot() { return &text_; }
    const char *text() const { return text_; }

private:
    ZkLibCtx *ctx_;
    char *text_ = nullptr;
};

// A held reference on an mp-int context, released unless kept.
class MpReference {
public:
    MpReference() = default;
    MpReference(const MpReference &) = delete;
    MpReference &operator=(const MpReference &) = delete;
    ~MpReference() {
        if (ctx_ != nullptr)
            ZkDestroyMpIntCtx(&ctx_);
    }
    int acquire(ZkMpIntCtx *ctx) {
        if (int status = ZkAcquireObjectReference(ctx); status != 0)
            return status;
        ctx_ = ctx;
        return 0;
    }
    ZkMpIntCtx *keep() {
        ZkMpIntCtx *kept = ctx_;
        ctx_ = nullptr;
        return kept;
    }

private:
    ZkMpIntCtx *ctx_ = nullptr;
};

struct InstallRequest {
    ZkMpIntCtx *mpCtx;
    const char *input;
    const char *output;
    std::uint32_t first;
    std::uint32_t width;
    unsigned char inputLead;
    CorxFPEPackData pack;
    CorxFPEUnpackData unpack;
    CorxFPEPackerCtxDestroy destroy;
};

// Builds everything first; only when all of it succeeded does it release
// what an earlier packer installed in the fields it takes over (its mp-int
// reference and its packer context) and install the new packer.  A failed
// install leaves the cipher with the packer it had.
int install(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe, const InstallRequest &request) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    ZkObject *mp = request.mpCtx;
    if (mp == nullptr)
        mp = CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx));
    if (mp == nullptr || !qbr::isMpIntCtx(mp))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    MpReference reference;
    if (int status = reference.acquire(static_cast<ZkMpIntCtx *>(mp)); status != 0)
        return err.pass(status, __LINE__);

    Expanded input(ctx), output(ctx);
    if (int status = CorxAdjustRangeAlloc(ctx, request.input, request.inputLead, input.slot()); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxAdjustRangeAlloc(ctx, request.output, 0, output.slot()); status != 0)
        return err.pass(status, __LINE__);
    // The lead character pads clear values; a caller's character of the same
    // code could not be told from padding and would be lost on decryption.
    if (request.inputLead != 0)
        for (const char *p = input.text() + 1; *p != 0; ++p)
            if (static_cast<unsigned char>(*p) == request.inputLead)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "control character in the alphabet");

    Block record(memory);
    if (!record.allocate(sizeof(CorxSpecRangesPackerCtx), "install", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *packer = reinterpret_cast<CorxSpecRangesPackerCtx *>(record.data());
    packer->first = request.first;
    packer->width = request.width;
    int status = CorxBuildTablesFromRangeAlloc(ctx, input.text(), &packer->clearTable, &packer->clearCount);
    if (status == 0)
        status = CorxBuildTablesFromRangeAlloc(ctx, output.text(), &packer->protectedTable, &packer->protectedCount);
    if (status != 0) {
        freeTables(memory, packer);
        return err.pass(status, __LINE__);
    }

    if (fpe->mpCtx != nullptr)
        ZkDestroyMpIntCtx(&fpe->mpCtx);
    if (fpe->packerCtxDestroy != nullptr && fpe->packerCtx != nullptr)
        fpe->packerCtxDestroy(object, fpe->packerCtx);
    fpe->mpCtx = reference.keep();
    fpe->packerCtx = record.release();
    fpe->packerCtxDestroy = request.destroy;
    fpe->PackData = request.pack;
    fpe->UnpackData = request.unpack;
    fpe->rangeList.rangeKind = ZK_FPE_RANGE_KIND_ALPHABET;
    fpe->packedUnit = 1;
    return 0;
}

// The checks every install starts with; *fpe on success.
int beginInstall(ErrorSite &err, ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector,
                 CorxFPECtx **fpe) {
    if (selector != ZK_SEL_PACKING_SCHEME)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (object == nullptr || info == nullptr || info->fpeCtx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    if (info->packingInfo == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    *fpe = info->fpeCtx;
    return 0;
}

// A NUL-terminated copy of a specification in the working character set.
class ConvertedChars {
public:
    explicit ConvertedChars(ZkLibCtx *ctx) : ctx_(ctx) {}
    ConvertedChars(const ConvertedChars &) = delete;
    ConvertedChars &operator=(const ConvertedChars &) = delete;
    ~ConvertedChars() {
        void *block = copy_;
        ZkFree(ctx_, &block);
    }

    int run(const ErrorSite &err, const char *pattern) {
        if (pattern == nullptr)
            return 0; // the inner install refuses it
        char *allocated = nullptr;
        const char *output = nullptr;
        std::uint32_t length = 0;
        int status = CorxUTF8ConvertAlloc(ctx_, nullptr, kToWorkingSet, 0, pattern, -1, &allocated, &output, &length);
        if (status != 0)
            return err.pass(status, __LINE__);
        copy_ = static_cast<char *>(qbr::tableAlloc(ctx_->memory, length + 1, ZK_MEM_FLAG_OWNED_COPY,
                                                    "ConvertedChars", __LINE__));
        if (copy_ != nullptr) {
            ctx_->memory->Memcpy(copy_, output, length, ctx_->memory);
            copy_[length] = 0;
        }
        void *block = allocated;
        ZkFree(ctx_, &block);
        return copy_ == nullptr ? err.raise(ZK_ERROR_MEMORY, __LINE__) : 0;
    }
    const char *text() const { return copy_; }

private:
    ZkLibCtx *ctx_;
    char *copy_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Specifications and tables.

int CorxAdjustRangeAlloc(ZkLibCtx *ctx, const char *specification, std::uint8_t lead, char **out) {
    ErrorSite err(ctx, nullptr, kSource, "CorxAdjustRangeAlloc");
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || specification == nullptr || out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    return qbr::guarded(err, [&] { return adjustRange(err, ctx, specification, lead, out); });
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
    return qbr::guarded(err, [&] { return buildTable(err, ctx, characters, table, rangeCount); });
}

int CorxPackSpecRangesCtxDestroy(ZkAlgorithmObject *object, void *packerCtx) {
    return destroyPackerCtx(object, packerCtx);
}

int CorxPackCharSetsCtxDestroy(ZkAlgorithmObject *object, void *packerCtx) {
    return destroyPackerCtx(object, packerCtx);
}

// ---------------------------------------------------------------------------
// Inner packing functions.

int CorxFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxFPEPackingSpecRanges");
    CorxFPECtx *fpe = nullptr;
    if (int status = beginInstall(err, object, info, selector, &fpe); status != 0)
        return status;
    const auto *ranges = static_cast<const ZkFPESpecRangesPackingInfo *>(info->packingInfo);
    if (ranges->inputChars == nullptr || ranges->outputChars == nullptr || ranges->padChar != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return qbr::guarded(err, [&] {
        const InstallRequest request{ranges->mpCtx,         ranges->inputChars,      ranges->outputChars,
                                     ranges->padChar,       ranges->width,           0,
                                     CorxSpecRangesPackData, CorxSpecRangesUnpackData, CorxPackSpecRangesCtxDestroy};
        return install(err, object, fpe, request);
    });
}

int CorxFPEPackingCharSets(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxFPEPackingCharSets");
    CorxFPECtx *fpe = nullptr;
    if (int status = beginInstall(err, object, info, selector, &fpe); status != 0)
        return status;
    const auto *sets = static_cast<const ZkFPECharSetsPackingInfo *>(info->packingInfo);
    if (sets->inputChars == nullptr || sets->outputChars == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return qbr::guarded(err, [&] {
        const InstallRequest request{sets->mpCtx, sets->inputChars, sets->outputChars, 0, 0, kCharSetLead,
                                     CorxCharSetsPackData, CorxCharSetsUnpackData, CorxPackCharSetsCtxDestroy};
        return install(err, object, fpe, request);
    });
}

int CorxFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxFPEPackingCCTrack");
    CorxFPECtx *fpe = nullptr;
    if (int status = beginInstall(err, object, info, selector, &fpe); status != 0)
        return status;
    const auto *track = static_cast<const ZkFPECCTrackPackingInfo *>(info->packingInfo);
    // Without protected characters the install is refused: the track's
    // own alphabet would only ever be counted against the caller's.
    if (track->outputChars == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(object)->libCtx;
        Expanded output(ctx);
        if (int status = CorxAdjustRangeAlloc(ctx, track->outputChars, 0, output.slot()); status != 0)
            return err.pass(status, __LINE__);
        // Distinct characters: a repeated one adds no room to the alphabet.
        bool seen[kHighByte] = {};
        std::uint32_t distinct = 0;
        for (const char *p = output.text(); *p != 0; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (!seen[c & 0x7F]) {
                seen[c & 0x7F] = true;
                ++distinct;
            }
        }
        std::uint32_t need = 0;
        std::uint32_t wide = 0;
        const char *clear = nullptr;
        switch (track->track) {
        case 1:
            need = 64, wide = 79, clear = kTrack1Chars;
            break;
        case 2:
            need = 16, wide = 40, clear = kTrack23Chars;
            break;
        case 3:
            need = 16, wide = 107, clear = kTrack23Chars;
            break;
        default:
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "unknown track");
        }
        if (distinct < need)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "protected alphabet below the track's");
        ZkFPESpecRangesPackingInfo ranges{track->mpCtx, clear, track->outputChars, 0, distinct == need ? 0u : wide};
        ZkFPEPackingInfo packing{&ranges, fpe};
        return err.pass(CorxFPEPackingSpecRanges(object, &packing, selector), __LINE__);
    });
}

// ---------------------------------------------------------------------------
// Specified ranges: PackData and UnpackData.

int CorxSpecRangesPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                           unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                           unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecRangesPackData");
    if (int status = checkCall(err, ctx, fpe); status != 0)
        return status;
    if (!packArgumentsPresent(outputSymbolCount, text, textLength, valueLength, domainLength, bitLength))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxSpecRangesPackerCtx *packer = packerOf(fpe);
        ZkMemoryCtx *memory = ctx->memory;
        Converted in(ctx);
        if (int status = in.run(packConverts(textKind, fpe), kToWorkingSet, text, textLength); status != 0)
            return err.pass(status, __LINE__);
        const bool encrypt = encrypting(direction);
        TableSwap swap(fpe);
        if (encrypt)
            swap.use(packer->clearTable, packer->clearCount);
        else
            swap.use(packer->protectedTable, packer->protectedCount);
        *outputSymbolCount = packer->width;

        const unsigned char *source = in.text();
        std::uint32_t n = in.length();
        Block padded(memory);
        if (packer->width != 0 && packer->width != n) {
            if (n > packer->width)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            if (!padded.allocate(packer->width, "CorxSpecRangesPackData", __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            const std::uint32_t pad = packer->width - n;
            memory->Memset(padded.data(), static_cast<int>(fpe->rangeList.ranges[0].zeroChar), pad, memory);
            if (n != 0)
                memory->Memcpy(padded.data() + pad, source, n, memory);
            source = padded.data();
            n = packer->width;
        }

        Packed packed(memory);
        if (int status = packOver(err, ctx, fpe, direction, source, n, &packed); status != 0)
            return status;
        if (encrypt) {
            if (int status = deliver(err, memory, packed.value.data(), packed.valueLength, packed.domain.data(),
                                     packed.domainLength, value, bufferSize, valueLength, domain, domainLength);
                status != 0)
                return status;
            *bitLength = packed.bits;
            return 0;
        }

        // Decrypting: the value read over the protected alphabet is rewritten
        // over the clear one, so that the domain is the clear domain the
        // cipher decrypts in; a value too large for it fails with 18.
        swap.use(packer->clearTable, packer->clearCount);
        Block rewritten(memory);
        if (!rewritten.allocate(n, "CorxSpecRangesPackData", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::uint32_t written = 0;
        if (int status = CorxASCIIUnpackData(ctx, fpe, kFPEDirectionEncryptBit, kFPETextAsIs, packed.value.data(),
                                             packed.valueLength, n, rewritten.data(), &written);
            status != 0)
            return err.pass(status, __LINE__);
        Packed clear(memory);
        if (int status = packOver(err, ctx, fpe, direction, rewritten.data(), written, &clear); status != 0)
            return status;
        if (int status = deliver(err, memory, clear.value.data(), clear.valueLength, clear.domain.data(),
                                 clear.domainLength, value, bufferSize, valueLength, domain, domainLength);
            status != 0)
            return status;
        *bitLength = clear.bits;
        return 0;
    });
}

int CorxSpecRangesUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                             const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                             unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxSpecRangesUnpackData");
    if (int status = checkCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxSpecRangesPackerCtx *packer = packerOf(fpe);
        // The ranges packer writes as many symbols as PackData read; the
        // caller's buffer holds symbolCount bytes.
        const std::uint32_t count = fpe->symbolCount != 0 ? fpe->symbolCount : symbolCount;
        if (count > symbolCount) {
            *outputLength = count;
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        }
        TableSwap swap(fpe);
        if (encrypting(direction))
            swap.use(packer->protectedTable, packer->protectedCount);
        else
            swap.use(packer->clearTable, packer->clearCount);
        std::uint32_t written = 0;
        if (int status = CorxASCIIUnpackData(ctx, fpe, direction, kFPETextAsIs, value, valueLength, count, output,
                                             &written);
            status != 0) {
            *outputLength = written;
            return err.pass(status, __LINE__);
        }
        if (packer->width != 0) {
            const auto zero = static_cast<unsigned char>(fpe->rangeList.ranges[0].zeroChar);
            std::uint32_t lead = 0;
            while (lead < written && output[lead] == zero)
                ++lead;
            if (lead != 0 && lead < written)
                ctx->memory->Memmove(output, output + lead, written - lead, ctx->memory);
            written -= lead;
        }
        return convertBack(err, ctx, fpe, textKind, output, written, symbolCount, outputLength);
    });
}

// ---------------------------------------------------------------------------
// Character sets: PackData and UnpackData.

int CorxCharSetsPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                         std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                         unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                         unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCharSetsPackData");
    if (int status = checkCall(err, ctx, fpe); status != 0)
        return status;
    if (!packArgumentsPresent(outputSymbolCount, text, textLength, valueLength, domainLength, bitLength))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxSpecRangesPackerCtx *packer = packerOf(fpe);
        ZkMemoryCtx *memory = ctx->memory;
        *outputSymbolCount = 0;
        packer->first = 0;
        Converted in(ctx);
        if (int status = in.run(packConverts(textKind, fpe), kToWorkingSet, text, textLength); status != 0)
            return err.pass(status, __LINE__);
        const bool encrypt = encrypting(direction);
        // The padding code is no character of the caller's clear text.
        if (encrypt)
            for (std::uint32_t i = 0; i < in.length(); ++i)
                if (in.text()[i] == kCharSetLead)
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        TableSwap swap(fpe);
        std::uint32_t otherRadix = 0;
        if (encrypt) {
            swap.use(packer->clearTable, packer->clearCount);
            otherRadix = packer->protectedTable[0].radix;
        } else {
            swap.use(packer->protectedTable, packer->protectedCount);
            otherRadix = packer->clearTable[0].radix;
        }
        Packed packed(memory);
        if (int status = packOver(err, ctx, fpe, direction, in.text(), in.length(), &packed); status != 0)
            return status;

        const ZkMpIntOps *ops = nullptr;
        if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
            return err.pass(status, __LINE__);
        std::uint32_t m = 0;
        if (int status = digitCount(ops, fpe->mpCtx, packed.domain.data(), packed.domainLength, otherRadix, &m);
            status != 0)
            return err.pass(status, __LINE__);
        // Encrypting, the cipher works in the whole protected domain of m
        // symbols; decrypting, in the domain the protected text was read in.
        Block full(memory);
        const unsigned char *d = packed.domain.data();
        std::uint32_t dLength = packed.domainLength;
        std::uint32_t bits = packed.bits;
        if (encrypt) {
            if (int status = fullDomain(ops, fpe->mpCtx, otherRadix, m, &full, &dLength, &bits); status != 0)
                return err.pass(status, __LINE__);
            d = full.data();
        }
        if (int status = deliver(err, memory, packed.value.data(), packed.valueLength, d, dLength, value,
                                 bufferSize, valueLength, domain, domainLength);
            status != 0)
            return status;
        *bitLength = bits;
        if (int status = growPositions(memory, fpe, m); status != 0)
            return err.raise(status, __LINE__);
        *outputSymbolCount = m;
        packer->first = m;
        return 0;
    });
}

int CorxCharSetsUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                           const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                           unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxCharSetsUnpackData");
    if (int status = checkCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        CorxSpecRangesPackerCtx *packer = packerOf(fpe);
        // The symbol count is the one PackData of this run chose; the
        // caller's buffer must hold it.
        const std::uint32_t m = packer->first;
        if (m == 0)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
        if (m > symbolCount) {
            *outputLength = m;
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        }
        const bool encrypt = encrypting(direction);
        TableSwap swap(fpe);
        if (encrypt)
            swap.use(packer->protectedTable, packer->protectedCount);
        else
            swap.use(packer->clearTable, packer->clearCount);
        if (int status = growPositions(ctx->memory, fpe, m); status != 0)
            return err.raise(status, __LINE__);
        fpe->symbolCount = m;
        std::uint32_t written = 0;
        if (int status =
                CorxASCIIUnpackData(ctx, fpe, direction, kFPETextAsIs, value, valueLength, m, output, &written);
            status != 0) {
            *outputLength = written;
            return err.pass(status, __LINE__);
        }
        if (!encrypt) {
            std::uint32_t lead = 0;
            while (lead < written && output[lead] == kCharSetLead)
                ++lead;
            for (std::uint32_t i = lead; i < written; ++i)
                if (output[i] == kCharSetLead) {
                    OPENSSL_cleanse(output, written);
                    *outputLength = 0;
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
                }
            if (lead != 0 && lead < written)
                ctx->memory->Memmove(output, output + lead, written - lead, ctx->memory);
            written -= lead;
        }
        return convertBack(err, ctx, fpe, textKind, output, written, symbolCount, outputLength);
    });
}

// ---------------------------------------------------------------------------
// Public packing functions.

namespace {

// The body of the public range and character-set packers: their info
// (Info: ZkFPESpecRangesPackingInfo or ZkFPECharSetsPackingInfo) names the
// input and output characters in the caller's character set; both strings
// are converted before the ASCII packer install runs on a copy of info.
template <typename Info>
int installWithConvertedChars(ErrorSite &err, ZkAlgorithmObject *object, ZkFPEPackingInfo *info,
                              ZkU32 selector, int (*install)(ZkAlgorithmObject *, ZkFPEPackingInfo *, ZkU32)) {
    CorxFPECtx *fpe = nullptr;
    if (int status = beginInstall(err, object, info, selector, &fpe); status != 0)
        return status;
    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(object)->libCtx;
        Info converted = *static_cast<const Info *>(info->packingInfo);
        ConvertedChars input(ctx), output(ctx);
        if (int status = input.run(err, converted.inputChars); status != 0)
            return status;
        if (int status = output.run(err, converted.outputChars); status != 0)
            return status;
        converted.inputChars = input.text();
        converted.outputChars = output.text();
        ZkFPEPackingInfo packing{&converted, fpe};
        return err.pass(install(object, &packing, selector), __LINE__);
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkFPEPackingSpecRanges(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkFPEPackingSpecRanges");
    return installWithConvertedChars<ZkFPESpecRangesPackingInfo>(err, object, info, selector,
                                                                 CorxFPEPackingSpecRanges);
}

extern "C" ZK_EXPORT int ZkFPEPackingCharSets(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkFPEPackingCharSets");
    return installWithConvertedChars<ZkFPECharSetsPackingInfo>(err, object, info, selector, CorxFPEPackingCharSets);
}

extern "C" ZK_EXPORT int ZkFPEPackingCCTrack(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkFPEPackingCCTrack");
    CorxFPECtx *fpe = nullptr;
    if (int status = beginInstall(err, object, info, selector, &fpe); status != 0)
        return status;
    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(object)->libCtx;
        ZkFPECCTrackPackingInfo track = *static_cast<const ZkFPECCTrackPackingInfo *>(info->packingInfo);
        ConvertedChars output(ctx);
        if (int status = output.run(err, track.outputChars); status != 0)
            return status;
        track.outputChars = output.text();
        ZkFPEPackingInfo packing{&track, fpe};
        return err.pass(CorxFPEPackingCCTrack(object, &packing, selector), __LINE__);
    });
}
