// charset_table_packer.cpp - the machinery shared by the specified-range,
// character-set and card-track packers: conversion of specifications, the
// install of a packer context, and the runs of the ranges packer over one of
// its alphabet tables.
#include "qbr-core/crypto/algorithms/packers/charset_table_packer.h"

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/packers/ranges_pack.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "quiblumo/zk_status.h"

namespace qbr::packers {

// Holds the steps shared by packers whose alphabets are given as specifications: converting a
// specification, building and installing a packer context, and packing or unpacking over the table
// in use. Installation expands both specifications, builds a table from each, and changes the FPE
// context only once all of that has succeeded. At run time checkSpecCall confirms that an install
// took place, a TableSwap selects a table, packOver or unpackOver runs the ranges packer over it,
// and deliver or convertBack brings the result into the caller's buffers.
ByteReader textReader(const char *text) { return ByteReader(text, text != nullptr ? std::strlen(text) : 0); }

int convertSpecification(const ErrorSite &err, ZkLibCtx *ctx, const char *pattern, SecureBuffer &out) {
    if (pattern == nullptr)
        return 0;
    char *allocated = nullptr;
    const char *output = nullptr;
    std::uint32_t length = 0;
    int status = CorxUTF8ConvertAlloc(ctx, nullptr, kToWorkingSet, 0, pattern, -1, &allocated, &output, &length);
    if (status != 0)
        return err.pass(status, __LINE__);
    // The length test keeps length + 1 from wrapping to 0.
    const bool made = length < UINT32_MAX && out.allocate(length + 1, "ConvertedChars", __LINE__, ZK_MEM_FLAG_OWNED_COPY);
    if (made)
        ctx->memory->Memcpy(out.data(), output, length, ctx->memory); // the NUL is the block's zero
    // Freed whether or not the copy was made, and only after it, in case output points into this
    // block.
    qbr::wipeFree(ctx->memory, allocated);
    return made ? 0 : err.raise(ZK_ERROR_MEMORY, __LINE__);
}

namespace {

// The bit length of (radix - 1): bits per symbol at most.
std::uint32_t bitsPerSymbol(std::uint32_t radix) {
    // Radix 10 gives 9, binary 1001, so 4 bits; radix 16 gives 15, also 4; radix 17 gives 16, so
    // 5. The floor of 1 covers a radix of 1, where the loop does not run.
    std::uint32_t bits = 0;
    for (std::uint32_t v = radix - 1; v != 0; v >>= 1)
        ++bits;
    return bits == 0 ? 1 : bits;
}

} // namespace

int packOver(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction, ByteReader text,
             Packed *packed) {
    // Needs a table set through TableSwap::use, as the radix is read from its first range;
    // buildTable gives all ranges of a table the same radix. The product is taken in 64 bits so
    // that a long text does not wrap it.
    const std::uint64_t bits = static_cast<std::uint64_t>(text.remaining()) *
                               bitsPerSymbol(fpe->rangeList.ranges[0].radix);
    // Six decimal digits give 24 bits and 5 bytes. The two extra bytes make up for the remainder
    // the division drops and leave room for the radix raised to the text length: two symbols of
    // radix 16 count as 8 bits, while 256 itself needs 9.
    const std::uint64_t size = bits / 8 + 2;
    if (size > UINT32_MAX / 2)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    packed->size = static_cast<std::uint32_t>(size);
    if (!packed->value.allocate(packed->size, "packOver", __LINE__, ZK_MEM_FLAG_OWNED_COPY) ||
        !packed->domain.allocate(packed->size, "packOver", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const PackBuffers out{packed->value.data(),  packed->size,           &packed->valueLength,
                          packed->domain.data(), &packed->domainLength, &packed->bits};
    return err.pass(rangesPack(err, ctx, fpe, direction, text, out, true), __LINE__);
}

int unpackOver(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, Direction direction, const UnpackTarget &target) {
    // The symbols stay in the working character set; the ranges packer's UnpackData calls
    // convertBack itself once the padding is gone.
    return err.pass(rangesUnpack(err, ctx, fpe, direction, kFPETextAsIs, target, true), __LINE__);
}

int deliver(const ErrorSite &err, ZkMemoryCtx *memory, Octets value, Octets domain, const PackBuffers &out) {
    // One size covers both caller buffers, so both lengths are tested against it before either
    // copy, and a refused call leaves the buffers as they were.
    if (domain.length > out.size || value.length > out.size || !out.present()) {
        out.askFor(domain.length);
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    memory->Memcpy(out.value, value.data, value.length, memory);
    memory->Memcpy(out.domain, domain.data, domain.length, memory);
    *out.valueLength = value.length;
    *out.domainLength = domain.length;
    return 0;
}

int convertBack(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t textKind,
                unsigned char *output, std::uint32_t length, std::uint32_t room, std::uint32_t *outputLength) {
    *outputLength = length;
    if (!unpackConverts(textKind, fpe))
        return 0;
    Converted back(ctx);
    if (int status = back.run(true, kFromWorkingSet, output, length); status != 0)
        return err.pass(status, __LINE__);
    // The converted text can differ in length from the symbols, so the room is tested again before
    // the copy.
    if (back.length() > room) {
        *outputLength = back.length();
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    if (back.text() != output)
        ctx->memory->Memmove(output, back.text(), back.length(), ctx->memory);
    *outputLength = back.length();
    return 0;
}

CorxSpecRangesPackerCtx *packerOf(CorxFPECtx *fpe) {
    auto *packer = static_cast<CorxSpecRangesPackerCtx *>(fpe->packerCtx);
    if (packer == nullptr || packer->clearTable == nullptr || packer->protectedTable == nullptr)
        return nullptr;
    return packer;
}

int checkSpecCall(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe) {
    if (ctx == nullptr || fpe == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    // A missing table or mp-int context means that no install has completed, hence an error of
    // call order rather than of arguments.
    if (packerOf(fpe) == nullptr || fpe->mpCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return 0;
}

namespace {

void freeTables(ZkMemoryCtx *memory, CorxSpecRangesPackerCtx *packer) {
    qbr::wipeFree(memory, packer->clearTable);
    qbr::wipeFree(memory, packer->protectedTable);
    packer->clearTable = nullptr;
    packer->protectedTable = nullptr;
}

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
    ZkMpIntCtx **slot() { return &ctx_; }
    // Gives up ownership: the destructor then finds NULL and releases nothing.
    ZkMpIntCtx *keep() {
        ZkMpIntCtx *kept = ctx_;
        ctx_ = nullptr;
        return kept;
    }

private:
    ZkMpIntCtx *ctx_ = nullptr;
};

} // namespace

int destroySpecPackerCtx(ZkAlgorithmObject *object, void *packerCtx) {
    if (object == nullptr || packerCtx == nullptr)
        return 0;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *packer = static_cast<CorxSpecRangesPackerCtx *>(packerCtx);
    // The tables go first, since the pointers to them are in the record freed next.
    freeTables(memory, packer);
    qbr::wipeFree(memory, packer);
    return 0;
}

int installSpec(const ErrorSite &err, ZkAlgorithmObject *object, CorxFPECtx *fpe, const SpecInstallRequest &request) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    MpReference reference;
    if (int status = CorxFPEPackerTakeMpIntCtx(err, object, request.mpCtx, reference.slot()); status != 0)
        return status;

    SecureBuffer input(memory), output(memory);
    if (int status = expandSpecification(err, request.input, request.inputLead, input); status != 0)
        return status;
    if (int status = expandSpecification(err, request.output, 0, output); status != 0)
        return status;
    // The lead character pads clear values; a caller's character of the same
    // code could not be told from padding and would be lost on decryption.
    if (request.inputLead != 0) {
        ByteReader characters = textReader(input.chars());
        // expandSpecification put the lead in front, so that one occurrence is skipped; otherwise
        // every install with a lead would be refused.
        characters.skip(1);
        std::uint8_t c = 0;
        while (characters.readU8(c))
            if (c == request.inputLead)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "control character in the alphabet");
    }

    SecureBuffer record(memory);
    // The block starts zeroed, so both table pointers begin as NULL. The failure path below
    // depends on this, as it reads protectedTable even when only the first build was tried.
    if (!record.allocate(sizeof(CorxSpecRangesPackerCtx), "install", __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *packer = reinterpret_cast<CorxSpecRangesPackerCtx *>(record.data());
    packer->first = request.first;
    packer->width = request.width;
    int status = CorxBuildTablesFromRangeAlloc(ctx, input.chars(), &packer->clearTable, &packer->clearCount);
    if (status == 0)
        status = CorxBuildTablesFromRangeAlloc(ctx, output.chars(), &packer->protectedTable, &packer->protectedCount);
    // The record's buffer covers only its own block, so the tables built so far have to be
    // released by hand.
    if (status != 0) {
        freeTables(memory, packer);
        return err.pass(status, __LINE__);
    }

    // No step from here on returns an error, which is what lets a failed install leave the context
    // as it was.
    if (fpe->mpCtx != nullptr)
        ZkDestroyMpIntCtx(&fpe->mpCtx);
    // The old context has to go through the destroy function that was installed with it, so this
    // precedes the assignments that replace both.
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

} // namespace qbr::packers
