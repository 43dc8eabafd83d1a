// fpealphabet.cpp - the specified-characters format: the characters of one
// alphabet given by the caller are protected into the same alphabet.
//
// Fixed-length mode: every other character stays where it is and the
// ciphers see the alphabet as ranges (the ASCII packer with this format's
// range block).  Variable-length mode: the whole text is one value whose
// length may change between a minimum m and a maximum M.  Every string of
// those lengths has an index (shorter strings first, each length in base L
// order), the inner simple-numbers object protects the index, and the
// protected index is turned back into a string.
#include "qbr-core/ibe/fpe/fpealphabet.h"

#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/packers/cctrackpack.h"
#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds and runs a format-preserving encryption format over one caller-given alphabet.
// Installation converts the alphabet to UTF-8, expands it into a sorted byte set with rank tables,
// describes it as ranges and, when length bounds are given, adds an offset table and an inner
// numbers object; only then is the object given its context and function slots. From then on
// Distill picks the alphabet characters out of a text and records their positions in the context,
// which Reformat later reads. The two index conversions are inverses of each other and read the
// same offsets and rank tables, so those must not change once the object is made.
constexpr const char kSource[] = "qbr-core/ibe/fpe/fpealphabet";

using qbr::ErrorSite;
using qbr::SecureBuffer;
using Mp = qbr::PackerMpInt;

// An alphabet has at most 255 characters, so ranks run from 0 to 254 and 255 is free to mean "not
// in the alphabet".
constexpr unsigned char kAbsent = 255;
// Decimal digits moved per multiple-precision step: 10^9 fits 32 bits.
constexpr std::uint32_t kDecimalChunk = 1000000000u;
// Must stay the exponent of kDecimalChunk: the writer pads each lower chunk to this many digits,
// and the reader gathers at most this many before it multiplies.
constexpr std::uint32_t kDecimalChunkDigits = 9;

ZkLibCtx *libCtxOf(ZkFPEObject *object) { return qbr::header(object)->libCtx; }

// The format context while it is being built: destroyed unless installed.
class SpecCtxHolder {
public:
    explicit SpecCtxHolder(ZkFPEObject *object) : object_(object) {}
    SpecCtxHolder(const SpecCtxHolder &) = delete;
    SpecCtxHolder &operator=(const SpecCtxHolder &) = delete;
    // Goes through the format's own destroy function rather than a plain free, because a context
    // abandoned halfway may already own offsets, an inner object and a reference to the
    // multiple-precision context.
    ~SpecCtxHolder() {
        if (spec_ != nullptr)
            CorxFPESpecASCIICtxDestroy(object_, spec_);
    }
    bool allocate(const char *function, std::uint32_t line) {
        ZkMemoryCtx *memory = libCtxOf(object_)->memory;
        spec_ = static_cast<CorxFPESpecASCIICtx *>(
            qbr::tableAlloc(memory, sizeof(CorxFPESpecASCIICtx), ZK_MEM_FLAG_OWNED_COPY, function, line));
        // The zero fill is what makes an early destroy possible: the destroy function tells from
        // null pointers and a zero offsetCount which parts were never made.
        if (spec_ != nullptr)
            memory->Memset(spec_, 0, sizeof(CorxFPESpecASCIICtx), memory);
        return spec_ != nullptr;
    }
    CorxFPESpecASCIICtx *get() const { return spec_; }
    // Gives up ownership: with spec_ null the destructor does nothing, so the caller must store
    // the pointer where it will be destroyed.
    CorxFPESpecASCIICtx *release() {
        CorxFPESpecASCIICtx *spec = spec_;
        spec_ = nullptr;
        return spec;
    }

private:
    ZkFPEObject *object_;
    CorxFPESpecASCIICtx *spec_ = nullptr;
};

// A range block under construction, freed unless handed to the object.
class RangeHolder {
public:
    explicit RangeHolder(ZkMemoryCtx *memory) : memory_(memory) {}
    RangeHolder(const RangeHolder &) = delete;
    RangeHolder &operator=(const RangeHolder &) = delete;
    ~RangeHolder() {
        if (ranges_ != nullptr)
            qbr::tableFree(memory_, ranges_);
    }
    bool allocate(std::uint32_t count, const char *function, std::uint32_t line) {
        // Byte size in 32 bits; the count is a number of runs in at most 255 bytes, so the product
        // cannot overflow.
        const auto size = static_cast<std::uint32_t>(count * sizeof(ZkFPERange));
        ranges_ = static_cast<ZkFPERange *>(qbr::tableAlloc(memory_, size, ZK_MEM_FLAG_OWNED_COPY, function, line));
        if (ranges_ != nullptr)
            memory_->Memset(ranges_, 0, size, memory_);
        return ranges_ != nullptr;
    }
    ZkFPERange *get() const { return ranges_; }
    ZkFPERange *release() {
        ZkFPERange *ranges = ranges_;
        ranges_ = nullptr;
        return ranges;
    }

private:
    ZkMemoryCtx *memory_;
    ZkFPERange *ranges_ = nullptr;
};

// The multiple-precision context of the index conversions.
ZkMpIntCtx *mpCtxFor(ZkMpIntCtx *given, const CorxFPESpecASCIICtx *spec) {
    // A null argument selects the context that the format holds a reference to, the one its
    // offsets were created in.
    return given != nullptr ? given : spec->mpCtx;
}

// Writes a non-negative integer as decimal text (no leading zeros, "0" for
// zero) into a new NUL-terminated block.
int writeDecimalAlloc(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const ZkMpIntOps *ops, const ZkMpInt *value, char **decimal,
                      const ErrorSite &err) {
    // Splits the value into base 10^9 chunks, lowest first, then prints them from the highest
    // down. Example: 12000000345 has 34 bits, so 34 / 29 + 1 = 2 chunks are reserved; the
    // divisions give chunk[0] = 345 and chunk[1] = 12, and the text is "12" followed by
    // "000000345".
    int bits = 0;
    if (int status = ops->GetBitLength(value, &bits); status != 0)
        return err.pass(status, __LINE__);
    // 10^9 > 2^29: a value of b bits has at most b / 29 + 1 chunks.
    const std::uint32_t maxChunks = static_cast<std::uint32_t>(bits) / 29 + 1;
    SecureBuffer chunks(ctx->memory);
    if (!chunks.allocate(maxChunks * 4, err.function(), __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    auto *chunk = reinterpret_cast<std::uint32_t *>(chunks.data());

    Mp rest(ops);
    if (int status = rest.create(mpCtx); status != 0)
        return err.pass(status, __LINE__);
    // The divisions below work in place, so they run on a copy and the caller's value keeps its
    // content.
    if (int status = ops->MpIntToMpInt(value, rest.get()); status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t used = 0;
    for (;;) {
        int cls = 0;
        if (int status = ops->EvenOddZeroPositiveNegative(rest.get(), &cls); status != 0)
            return err.pass(status, __LINE__);
        // Zero ends the loop only after one chunk has been stored, so the value 0 still yields a
        // chunk and prints as "0". The test stands before the limit check because a value may fill
        // exactly maxChunks chunks.
        if (cls == ZK_MP_INT_ZERO && used > 0)
            break;
        if (used == maxChunks)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        // The quotient replaces rest and the remainder becomes the next chunk, which is why the
        // chunks come out with the least significant first.
        if (int status = ops->DivideUInt32(rest.get(), kDecimalChunk, rest.get(), &chunk[used]); status != 0)
            return err.pass(status, __LINE__);
        ++used;
    }

    SecureBuffer text(ctx->memory);
    // The top chunk has at most nine digits and every other one exactly nine, so this size plus
    // the terminator is always enough.
    if (!text.allocate(used * kDecimalChunkDigits + 1, err.function(), __LINE__, ZK_MEM_FLAG_OWNED_COPY))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    char *out = reinterpret_cast<char *>(text.data());
    std::uint32_t length = 0;
    // The most significant chunk without padding, every later one with nine
    // digits.
    char digits[kDecimalChunkDigits];
    std::uint32_t top = chunk[used - 1];
    std::uint32_t n = 0;
    // Digits come out in reverse and are turned round by the loop after this one. The body runs at
    // least once, so a top chunk of 0 still gives one digit.
    do {
        digits[n++] = static_cast<char>('0' + top % 10);
        top /= 10;
    } while (top != 0);
    while (n > 0)
        out[length++] = digits[--n];
    // Starts at the chunk below the top one and is skipped when there is only one. Dropping the
    // zero padding here would turn 12000000345 into "12345".
    for (std::uint32_t i = used - 1; i-- > 0;) {
        std::uint32_t part = chunk[i];
        for (std::uint32_t d = kDecimalChunkDigits; d-- > 0;) {
            out[length + d] = static_cast<char>('0' + part % 10);
            part /= 10;
        }
        length += kDecimalChunkDigits;
    }
    out[length] = '\0';
    // The local array held leading digits of the value, which can be the index of a text to
    // protect. OPENSSL_cleanse is used because a plain memset of a dying array may be optimized
    // away.
    OPENSSL_cleanse(digits, sizeof digits);
    *decimal = static_cast<char *>(text.release());
    return 0;
}

// The length of a NUL-terminated text, looked at no further than the
// longest text a format handles (one byte beyond it tells "too long").
std::uint32_t boundedLength(const unsigned char *text) {
    std::uint32_t n = 0;
    // The limit is tested before the byte is read, so a text without a terminator is read for at
    // most kFPEMaxTextLength + 1 bytes.
    while (n <= kFPEMaxTextLength && text[n] != 0)
        ++n;
    return n;
}

// Builds offsets[k] = the number of strings of length m .. m + k and the
// number of strings of all lengths, B, into total.
int buildOffsets(ZkLibCtx *ctx, CorxFPESpecASCIICtx *spec, const ZkMpIntOps *ops, ZkMpInt *total,
                 const ErrorSite &err) {
    // Example with L = 10, m = 2, M = 4: power starts at 100, offsets become 100 and 1100, and
    // total is 1100 + 10000 = 11100. An offset is thus the index of the first string that is one
    // character longer than those it counts.
    const std::uint32_t alphabetSize = spec->inputSize;
    const std::uint32_t count = spec->maximumLength - spec->minimumLength;
    Mp power(ops);
    if (int status = power.create(spec->mpCtx); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->UInt32ToMpInt(alphabetSize, power.get()); status != 0)
        return err.pass(status, __LINE__);
    // Brings power from L to L^m, the number of strings of the shortest length. The caller has
    // already refused a minimum below 2.
    for (std::uint32_t e = 1; e < spec->minimumLength; ++e)
        if (int status = ops->MultiplyUInt32(power.get(), alphabetSize, power.get()); status != 0)
            return err.pass(status, __LINE__);
    // With equal bounds there is a single length, so no table is needed: offsets stays null,
    // offsetCount stays 0 and the total is L^m.
    if (count == 0)
        return err.pass(ops->MpIntToMpInt(power.get(), total), __LINE__);

    const auto arraySize = static_cast<std::uint32_t>(count * sizeof(ZkMpInt *));
    auto *offsets = static_cast<ZkMpInt **>(
        qbr::tableAlloc(ctx->memory, arraySize, ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
    if (offsets == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Entries must be null before the context owns the array, since the destroy function visits
    // all offsetCount of them even if creation stopped partway.
    ctx->memory->Memset(offsets, 0, arraySize, ctx->memory);
    // Owned by the context from here: its destroy function frees whatever
    // was made when a later step fails.
    spec->offsets = offsets;
    spec->offsetCount = count;
    for (std::uint32_t k = 0; k < count; ++k)
        if (int status = ops->CreateMpInt(spec->mpCtx, &offsets[k]); status != 0)
            return err.pass(status, __LINE__);

    if (int status = ops->MpIntToMpInt(power.get(), offsets[0]); status != 0)
        return err.pass(status, __LINE__);
    // On entry to each step power is L^(m + k - 1); it is raised first and then added to the
    // running sum, so the table is strictly increasing. The search in CorxGetCharStringAlloc
    // depends on that order.
    for (std::uint32_t k = 1; k < count; ++k) {
        if (int status = ops->MultiplyUInt32(power.get(), alphabetSize, power.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->Add(offsets[k - 1], power.get(), offsets[k]); status != 0)
            return err.pass(status, __LINE__);
    }
    // The count that includes the longest length goes only into total. The table does not need it,
    // because every valid index lies below it.
    if (int status = ops->MultiplyUInt32(power.get(), alphabetSize, power.get()); status != 0)
        return err.pass(status, __LINE__);
    return err.pass(ops->Add(offsets[count - 1], power.get(), total), __LINE__);
}

// The variable-length mode: the offsets, B, and the inner simple-numbers
// object over [0, B - 1].
//
// The inner maximum is B - 1, not B: the indices 0 .. B - 1 are exactly the
// B strings, so the inner cipher permutes the valid indices (a cipher over
// [0, B] could map a valid string's index to B, which has no string, and
// that value could never be protected).  The ciphers walk a result outside
// [0, B - 1] back into it.
int setUpVariableLength(ZkLibCtx *ctx, ZkFPEObject *object, CorxFPESpecASCIICtx *spec, ZkMpIntCtx *mpCtx,
                        const ErrorSite &err) {
    // The reference is taken before the pointer is stored, so the destroy function releases it
    // only if it was really acquired.
    if (int status = ZkAcquireObjectReference(mpCtx); status != 0)
        return err.pass(status, __LINE__);
    spec->mpCtx = mpCtx;
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);

    Mp total(ops);
    if (int status = total.create(mpCtx); status != 0)
        return err.pass(status, __LINE__);
    // buildOffsets has already recorded its error, so the status is returned without another
    // record.
    if (int status = buildOffsets(ctx, spec, ops, total.get(), err); status != 0)
        return status;
    // Turns the count B into the largest index. In the example of 11100 strings the inner object
    // gets the range "0" to "11099".
    if (int status = ops->SubtractUInt32(total.get(), 1, total.get()); status != 0)
        return err.pass(status, __LINE__);

    char *largest = nullptr;
    // Used here only to print a number: value is given, so the string arguments are ignored and no
    // length check applies.
    if (int status = CorxGetNumberStringAlloc(ctx, object, spec, mpCtx, total.get(), nullptr, 0, &largest);
        status != 0)
        return err.pass(status, __LINE__);
    ZkFPENumbersInfo numbers{"0", largest, mpCtx};
    // The status is kept rather than tested at once, so that the decimal text is freed whether or
    // not the inner object could be made.
    const int status = ZkCreateFPEObject(ctx, ZkFPEImplSimpleNumbers, &numbers, &spec->inner);
    void *block = largest;
    ZkFree(ctx, &block);
    return err.pass(status, __LINE__);
}

// The body of ZkFPEImplSpecifiedCharacters, with the alphabet in UTF-8.
int implSpecifiedCharacters(ZkFPEObject *object, const ZkFPESpecifiedCharactersInfo *info) {
    ZkLibCtx *ctx = libCtxOf(object);
    ErrorSite err(ctx, object, kSource, "CorxFPEImplSpecifiedCharacters");
    if (info->mode != ZK_FPE_SPEC_FIXED_LENGTH && info->mode != ZK_FPE_SPEC_VARIABLE_LENGTH)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "mode must be 1 or 2");

    ZkMpIntCtx *mpCtx = nullptr;
    // Without length bounds no multiple-precision context is looked up and no offsets or inner
    // object are made, even if the mode says variable length. The mode still matters then, because
    // Distill uses it to decide what happens to characters outside the alphabet.
    if (info->minimumLength == 0) {
        if (info->maximumLength != 0)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "maximum length without minimum");
    } else {
        // Bounds are accepted only as a pair with 2 <= minimum <= maximum, and only in
        // variable-length mode.
        if (info->maximumLength == 0 || info->minimumLength == 1 || info->maximumLength < info->minimumLength ||
            info->mode != ZK_FPE_SPEC_VARIABLE_LENGTH)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "lengths not valid for the mode");
        // Checked before anything is allocated, since the offset table grows with both the number
        // of lengths and the size of its entries.
        if (info->maximumLength > kFPESpecMaxVariableLength)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "maximum length too large");
        ZkObject *mp = info->mpCtx;
        // The caller's own context takes precedence; the one registered in the library context is
        // the fallback.
        if (mp == nullptr)
            mp = CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx));
        // The kind is checked before the cast below, because both sources deliver only a generic
        // object pointer.
        if (mp == nullptr || !qbr::isMpIntCtx(mp))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no multiple-precision context");
        mpCtx = static_cast<ZkMpIntCtx *>(mp);
    }

    if (info->alphabet == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabet is null");
    qbr::fpe::SpecAlphabet alphabet;
    if (int status = qbr::fpe::expandSpecAlphabet(ctx, info->alphabet, &alphabet, err); status != 0)
        return status;

    SpecCtxHolder spec(object);
    if (!spec.allocate(err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    CorxFPESpecASCIICtx *s = spec.get();
    s->mode = info->mode;
    s->minimumLength = info->minimumLength;
    s->maximumLength = info->maximumLength;
    // The tables are copied by value, so the context does not depend on the alphabet text after
    // this. Output ranks are all marked absent, as this format protects into its input alphabet.
    for (unsigned i = 0; i < 256; ++i) {
        s->inputIndex[i] = alphabet.index[i];
        s->outputIndex[i] = kAbsent;
        s->inputAlphabet[i] = alphabet.sorted[i];
    }
    s->inputSize = alphabet.size;

    const std::uint32_t runs = qbr::fpe::countRuns(alphabet.sorted, alphabet.size);
    RangeHolder ranges(ctx->memory);
    if (!ranges.allocate(runs, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The block was sized by countRuns, so both functions must split the bytes by the same rule; a
    // different count here means they no longer agree.
    if (qbr::fpe::writeRuns(alphabet.sorted, alphabet.size, ranges.get()) != runs)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);

    // These flags hold for the format without length bounds. With bounds they are replaced by
    // kVariableLength, not combined with it.
    std::uint32_t formatWord = qbr::fpe::kAlphabetFormat | qbr::fpe::kFfxOverAlphabet;
    if (info->minimumLength != 0) {
        // Done while the holders still own everything: a failure here frees the context and the
        // ranges, and the object's format fields have not been touched.
        if (int status = setUpVariableLength(ctx, object, s, mpCtx, err); status != 0)
            return status;
        formatWord = qbr::fpe::kVariableLength;
    }

    // Install: nothing below fails.
    object->rangeBlock = ZkFPERangeList{runs, ZK_FPE_RANGE_KIND_ALPHABET, 0, 0, 0, ranges.release()};
    object->formatWord = formatWord;
    object->formatCtx = spec.release();
    // Must be the same function the holder would have used, since the object now owns the context
    // together with all that hangs on it.
    object->formatCtxDestroy = CorxFPESpecASCIICtxDestroy;
    object->Distill = CorxFPESpecASCIIDistillAlloc;
    object->Reformat = CorxFPEASCIIReformat;
    object->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    // Only the pointer is stored, so the character set is not duplicated here.
    object->characterSet = info->characterSet;
    return 0;
}

// A NUL-terminated UTF-8 copy of an alphabet in the caller's character set,
// or the alphabet itself when the conversion leaves it as it is.
class ConvertedAlphabet {
public:
    explicit ConvertedAlphabet(ZkLibCtx *ctx) : ctx_(ctx) {}
    ConvertedAlphabet(const ConvertedAlphabet &) = delete;
    ConvertedAlphabet &operator=(const ConvertedAlphabet &) = delete;
    ~ConvertedAlphabet() {
        // ZkFree takes the address of a void pointer, so each member is passed through a local of
        // that type.
        void *block = copy_;
        ZkFree(ctx_, &block);
        block = allocated_;
        ZkFree(ctx_, &block);
    }

    int run(const void *object, void *characterSet, const char *alphabet, const ErrorSite &err) {
        text_ = alphabet;
        // A null alphabet is not an error at this point; text() then returns null and the format
        // body reports it.
        if (alphabet == nullptr)
            return 0;
        const char *output = nullptr;
        std::uint32_t length = 0;
        if (int status = CorxUTF8ConvertAlloc(object, characterSet, 0, 0, alphabet, -1, &allocated_, &output, &length);
            status != 0)
            return err.pass(status, __LINE__);
        // The same pointer coming back means nothing was converted. text() then refers to the
        // caller's memory, which has to outlive its use.
        if (output == alphabet)
            return 0;
        // A converted text is copied with a terminator of its own: the
        // expansion reads NUL-terminated text.
        void *block = nullptr;
        // One byte more than the converted length, for the terminator written after the copy loop.
        if (int status = ZkMalloc(ctx_, length + 1, ZK_MEM_FLAG_OWNED_COPY, &block); status != 0)
            return err.raise(status, __LINE__);
        copy_ = static_cast<char *>(block);
        for (std::uint32_t i = 0; i < length; ++i)
            copy_[i] = output[i];
        copy_[length] = '\0';
        text_ = copy_;
        return 0;
    }
    // A converted text belongs to this holder, so the pointer is valid only as long as the holder
    // lives.
    const char *text() const { return text_; }

private:
    ZkLibCtx *ctx_;
    char *allocated_ = nullptr;
    char *copy_ = nullptr;
    const char *text_ = nullptr;
};

} // namespace

namespace qbr::fpe {

// Notes each byte in a presence table and then reads the table in byte order, which sorts the
// alphabet without a sort step. The result is filled in only once all checks have passed.
int expandSpecAlphabet(ZkLibCtx *ctx, const char *specification, SpecAlphabet *alphabet, const ErrorSite &err) {
    char *expanded = nullptr;
    if (int status = CorxAdjustRangeAlloc(ctx, specification, 0, &expanded); status != 0)
        return err.pass(status, __LINE__);
    bool present[256] = {};
    std::uint32_t length = 0;
    bool twice = false;
    // Stops at the terminator or after 256 characters, enough to tell that the text is too long. A
    // zero byte ends the text and so can never be an alphabet member.
    for (; expanded[length] != '\0' && length < 256; ++length) {
        const auto c = static_cast<unsigned char>(expanded[length]);
        twice = twice || present[c];
        present[c] = true;
    }
    // Has to be read before the block is freed just below. Freeing ahead of the checks lets each
    // error return leave without a cleanup of its own.
    const bool tooLong = expanded[length] != '\0';
    void *block = expanded;
    ZkFree(ctx, &block);
    if (tooLong || length < 2 || length > 255)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "alphabet must have 2 to 255 characters");
    if (twice)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "character twice in the alphabet");
    // Byte order, whatever order the caller wrote the characters in.
    alphabet->size = 0;
    for (unsigned c = 0; c < 256; ++c) {
        alphabet->index[c] = kAbsent;
        alphabet->sorted[c] = 0;
    }
    // Ranks follow byte values: "cab" and "abc" both give sorted a, b, c and the rank 2 for c, so
    // the order in which the caller writes the alphabet has no effect on the protected result.
    for (unsigned c = 0; c < 256; ++c)
        if (present[c]) {
            alphabet->index[c] = static_cast<unsigned char>(alphabet->size);
            alphabet->sorted[alphabet->size++] = static_cast<unsigned char>(c);
        }
    return 0;
}

std::uint32_t countRuns(const unsigned char *sorted, std::uint32_t count) {
    std::uint32_t runs = 0;
    // Expects distinct bytes in ascending order. The digits and A to F make 2 runs, because '9' is
    // 57 and 'A' is 65. The sum is computed as int, so a byte of 255 does not wrap to 0.
    for (std::uint32_t i = 0; i < count; ++i)
        if (i == 0 || sorted[i] != sorted[i - 1] + 1)
            ++runs;
    return runs;
}

std::uint32_t writeRuns(const unsigned char *sorted, std::uint32_t count, ZkFPERange *out) {
    std::uint32_t written = 0;
    std::uint32_t start = 0;
    // Goes one step past the last byte so that the final run is closed by the same code as the
    // others. With count 0 the loop does not run and nothing is written. The output needs room for
    // countRuns entries.
    for (std::uint32_t i = 1; i <= count; ++i) {
        if (i < count && sorted[i] == sorted[i - 1] + 1)
            continue;
        ZkFPERange &r = out[written++];
        r.firstChar = sorted[start];
        r.lastChar = sorted[i - 1];
        r.firstIndex = start;
        r.lastIndex = i - 1;
        // The offset turns a character into its rank by subtraction. For the digits with A to F
        // the second run has firstChar 65 and firstIndex 10, so its offset is 55 and 'C' (67) has
        // rank 12. It cannot be negative, since ranks grow by one while the bytes grow by at least
        // one.
        r.offset = r.firstChar - r.firstIndex;
        r.zeroChar = sorted[0];
        r.radix = count;
        start = i;
    }
    return written;
}

int specDistill(ZkLibCtx *ctx, CorxFPESpecASCIICtx *spec, const ByteRule *rules, const unsigned char *text,
                std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
                std::uint32_t *capacity, const ErrorSite &err) {
    ZkMemoryCtx *memory = ctx->memory;
    // The previous value's record goes first, so that no later Reformat can
    // pair it with this text.
    forgetValue(memory, &spec->ascii);

    // Positions are 16-bit.
    if (textLength > kFPEMaxTextLength)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "text longer than 65535 bytes");
    if (text == nullptr && textLength != 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // An empty text is a valid value with no kept characters; it still gets blocks of one byte
    // rather than an allocation of size zero.
    const std::uint32_t room = textLength == 0 ? 1 : textLength;
    SecureBuffer kept(memory);
    SecureBuffer record(memory);
    if (!kept.allocate(room, err.function(), __LINE__, ZK_MEM_FLAG_OWNED_COPY) ||
        !allocateValueRecord(record, room, textLength, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint16_t *position = recordPositions(record);
    std::uint32_t n = 0;
    qbr::ByteReader in(text, textLength);
    for (std::uint8_t c = 0; in.readU8(c);) {
        // The reader has already moved past the byte, hence the minus one. The length check above
        // keeps the result within 16 bits.
        const auto at = static_cast<std::uint16_t>(in.position() - 1);
        switch (rules[c]) {
        case ByteRule::Keep:
            // Tested before the write, so exactly kFPESpecMaxKept characters are accepted and the
            // next one is refused. With digits as the alphabet and other bytes staying, "12-34"
            // gives the kept bytes "1234" and the positions 0, 1, 3, 4.
            if (n == kFPESpecMaxKept)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "too many characters to protect");
            kept.data()[n] = c;
            position[n] = at;
            ++n;
            break;
        case ByteRule::Refuse:
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "character not allowed");
        case ByteRule::Stay:
            break;
        }
    }
    // The record enters the context only after the whole text has been walked. A refused text
    // therefore leaves no record at all, neither its own nor the previous one.
    keepValue(&spec->ascii, record, room, n, text, textLength);
    *distilled = static_cast<unsigned char *>(kept.release());
    *count = n;
    *capacity = room;
    return 0;
}

} // namespace qbr::fpe

// Serves both as the installed destroy slot and as the cleanup of a half-built context, so each
// part may be missing. The order matters: the inner object and the offsets go while the
// multiple-precision context is still held.
int CorxFPESpecASCIICtxDestroy(ZkFPEObject *object, void *formatCtx) {
    if (object == nullptr || formatCtx == nullptr)
        return 0;
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(formatCtx);
    ZkLibCtx *ctx = libCtxOf(object);
    qbr::fpe::dropValue(ctx->memory, &spec->ascii);
    ZkDestroyFPEObject(&spec->inner);
    if (spec->offsets != nullptr) {
        const ZkMpIntOps *ops = nullptr;
        // The integers can only be destroyed through the operations of the context that made them,
        // so this must come before that reference is released.
        if (spec->mpCtx != nullptr && ZkGetMpIntOps(spec->mpCtx, &ops) == 0)
            for (std::uint32_t k = 0; k < spec->offsetCount; ++k)
                ops->DestroyMpInt(&spec->offsets[k]);
        qbr::tableFree(ctx->memory, spec->offsets);
        spec->offsets = nullptr;
    }
    ZkDestroyMpIntCtx(&spec->mpCtx);
    qbr::tableFree(ctx->memory, spec);
    return 0;
}

int CorxFPESpecASCIIDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                 std::uint32_t keyNumberFlag, const unsigned char *text, std::uint32_t textLength,
                                 unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, object, kSource, "CorxFPESpecASCIIDistillAlloc");
    if (distilled == nullptr || count == nullptr || capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isKind(object, qbr::ObjectKind::FPE) || object->formatCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    // The object's own library context is read only after the object has passed the kind check
    // above.
    if (ctx == nullptr)
        ctx = libCtxOf(object);
    err.setContext(ctx);
    // At least one direction flag is required, but the walk is the same for both, because plain
    // and protected text share one alphabet.
    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "mode not valid");
    if (keyNumberFlag != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "key numbers not supported by this format");
    auto *spec = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    // In variable-length mode the text is one value whose length may change, so a foreign
    // character would have no fixed place to return to and the text is refused.
    const auto other = spec->mode == ZK_FPE_SPEC_VARIABLE_LENGTH ? qbr::fpe::ByteRule::Refuse
                                                                 : qbr::fpe::ByteRule::Stay;
    qbr::fpe::ByteRule rules[256];
    for (unsigned c = 0; c < 256; ++c)
        rules[c] = spec->inputIndex[c] != kAbsent ? qbr::fpe::ByteRule::Keep : other;
    return qbr::guarded(err, [&] {
        return qbr::fpe::specDistill(ctx, spec, rules, text, textLength, distilled, count, capacity, err);
    });
}

// Reads the string as a base-L number and adds the count of all shorter strings. With the digits
// as alphabet, m = 2 and M = 4, "123" is 123 + offsets[0] = 223, while "00" is 0 and "000" is 100,
// so leading zeros are not lost.
int CorxGetNumberStringAlloc(ZkLibCtx *ctx, ZkFPEObject *object, CorxFPESpecASCIICtx *spec, ZkMpIntCtx *mpCtx,
                             const ZkMpInt *value, const unsigned char *string, std::uint32_t length,
                             char **decimal) {
    ErrorSite err(ctx, object, kSource, "CorxGetNumberStringAlloc");
    if (spec == nullptr || decimal == nullptr || (value == nullptr && string == nullptr))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (ctx == nullptr && object != nullptr)
        ctx = libCtxOf(object);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    mpCtx = mpCtxFor(mpCtx, spec);
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    return qbr::guarded(err, [&] {
        if (value != nullptr)
            return writeDecimalAlloc(ctx, mpCtx, ops, value, decimal, err);

        // A string too long to be measured fully comes back longer than any permitted maximum and
        // is refused by the check below.
        if (length == 0)
            length = boundedLength(string);
        if (length < spec->minimumLength || length > spec->maximumLength)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "length outside the bounds");
        Mp index(ops);
        if (int status = index.create(mpCtx); status != 0)
            return err.pass(status, __LINE__);
        qbr::ByteReader in(string, length);
        for (std::uint8_t c = 0; in.readU8(c);) {
            const unsigned char digit = spec->inputIndex[c];
            if (digit == kAbsent)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "character not in the alphabet");
            // Multiply first, then add the rank: for "123" the index goes 1, 12, 123. The first
            // character is the most significant.
            if (int status = ops->MultiplyUInt32(index.get(), spec->inputSize, index.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->AddUInt32(index.get(), digit, index.get()); status != 0)
                return err.pass(status, __LINE__);
        }
        if (length > spec->minimumLength) {
            // offsets[k] counts the strings of length m to m + k, so a string of length m + k + 1
            // needs entry k. Strings of the minimum length take no offset.
            const std::uint32_t k = length - spec->minimumLength - 1;
            if (k >= spec->offsetCount || spec->offsets == nullptr)
                return err.raise(ZK_ERROR_GENERAL, __LINE__);
            if (int status = ops->Add(index.get(), spec->offsets[k], index.get()); status != 0)
                return err.pass(status, __LINE__);
        }
        return writeDecimalAlloc(ctx, mpCtx, ops, index.get(), decimal, err);
    });
}

// Reverses CorxGetNumberStringAlloc: parse the decimal text, find the length from the offsets,
// subtract, then write the base-L digits. With digits, m = 2 and M = 4, index 223 is at least 100
// but below 1100, so the length is 3, the rest is 123 and the string is "123".
int CorxGetCharStringAlloc(ZkLibCtx *ctx, ZkFPEObject *object, CorxFPESpecASCIICtx *spec, ZkMpIntCtx *mpCtx,
                           const char *decimal, std::uint32_t length, char **string) {
    ErrorSite err(ctx, object, kSource, "CorxGetCharStringAlloc");
    if (spec == nullptr || decimal == nullptr || string == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (ctx == nullptr && object != nullptr)
        ctx = libCtxOf(object);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    mpCtx = mpCtxFor(mpCtx, spec);
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    return qbr::guarded(err, [&] {
        const auto *digits = reinterpret_cast<const unsigned char *>(decimal);
        if (length == 0)
            length = boundedLength(digits);
        if (length == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no index");
        Mp index(ops);
        if (int status = index.create(mpCtx); status != 0)
            return err.pass(status, __LINE__);
        qbr::ByteReader in(digits, length);
        // Chunks are taken from the left, so the last may be short; scale follows the digits
        // actually read. "12000000345" is read as 120000003 and then 45 with scale 100, giving
        // 120000003 * 100 + 45. Scale reaches 10^9 at most, which fits 32 bits.
        while (!in.empty()) {
            std::uint32_t chunk = 0;
            std::uint32_t scale = 1;
            std::uint8_t c = 0;
            for (std::uint32_t d = 0; d < kDecimalChunkDigits && in.readU8(c); ++d) {
                if (c < '0' || c > '9')
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "index is not decimal");
                chunk = chunk * 10 + (c - '0');
                scale *= 10;
            }
            if (int status = ops->MultiplyUInt32(index.get(), scale, index.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->AddUInt32(index.get(), chunk, index.get()); status != 0)
                return err.pass(status, __LINE__);
        }

        // The length: every offset not above the index adds one character.
        std::uint32_t extra = 0;
        while (extra < spec->offsetCount) {
            int order = 0;
            if (int status = ops->Compare(index.get(), spec->offsets[extra], &order); status != 0)
                return err.pass(status, __LINE__);
            // An index equal to an offset belongs to the longer length: 100 in the example is
            // "000", not a string of two characters.
            if (order < 0)
                break;
            ++extra;
        }
        // Removes the count of all shorter strings, which leaves the position among the strings of
        // the length just found.
        if (extra > 0)
            if (int status = ops->Subtract(index.get(), spec->offsets[extra - 1], index.get()); status != 0)
                return err.pass(status, __LINE__);

        const std::uint32_t outLength = spec->minimumLength + extra;
        SecureBuffer text(ctx->memory);
        if (!text.allocate(outLength + 1, err.function(), __LINE__, ZK_MEM_FLAG_OWNED_COPY))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        char *out = reinterpret_cast<char *>(text.data());
        // Remainders deliver the last character first, so the text is filled from the right. Once
        // the index has reached zero, the remaining places get the first alphabet character, which
        // restores leading zeros.
        for (std::uint32_t i = outLength; i-- > 0;) {
            std::uint32_t digit = 0;
            if (int status = ops->DivideUInt32(index.get(), spec->inputSize, index.get(), &digit); status != 0)
                return err.pass(status, __LINE__);
            // Guards the table lookup: entries from inputSize on are only filler and not
            // characters of the alphabet.
            if (digit >= spec->inputSize)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "index has no string");
            out[i] = static_cast<char>(spec->inputAlphabet[digit]);
        }
        int cls = 0;
        if (int status = ops->EvenOddZeroPositiveNegative(index.get(), &cls); status != 0)
            return err.pass(status, __LINE__);
        // Anything left over means the index lies beyond the longest strings. In the example 11100
        // leaves 10000 after the subtraction; four digits use up "0000" and 1 remains, so it is
        // refused.
        if (cls != ZK_MP_INT_ZERO)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "index has no string");
        out[outLength] = '\0';
        *string = static_cast<char *>(text.release());
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkFPEImplSpecifiedCharacters(ZkFPEObject **object, void *info, ZkU32 selector) {
    constexpr bool kRecordSelector = false;
    return qbr::fpe::installEntry(kSource, "ZkFPEImplSpecifiedCharacters", object, selector, kRecordSelector)
        .run([&](ErrorSite &err) {
        ZkFPEObject *fpe = *object;
        ZkLibCtx *ctx = libCtxOf(fpe);
        const auto *given = static_cast<const ZkFPESpecifiedCharactersInfo *>(info);
        if (given == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "info is null");
        // Has to live until the format body returns, because the converted info points into it.
        // Afterwards it may go, as the body has copied the characters into its tables.
        ConvertedAlphabet alphabet(ctx);
        if (int status = alphabet.run(fpe, given->characterSet, given->alphabet, err); status != 0)
            return status;
        // The alphabet pointer is replaced in a copy, so the caller's structure is left unchanged.
        ZkFPESpecifiedCharactersInfo converted = *given;
        converted.alphabet = alphabet.text();
        return err.pass(implSpecifiedCharacters(fpe, &converted), __LINE__);
    });
}

// The converted-alphabet holder for the input/output format.
int CorxFPESpecConvertAlphabets(ZkFPEObject *object, const ZkFPESpecifiedInputOutputInfo *info,
                                int (*body)(ZkFPEObject *, const ZkFPESpecifiedInputOutputInfo *),
                                const ErrorSite &err) {
    ZkLibCtx *ctx = libCtxOf(object);
    // Both holders stay alive across the call of body, so the converted texts are valid during
    // that call only; body must copy whatever it wants to keep.
    ConvertedAlphabet input(ctx);
    ConvertedAlphabet output(ctx);
    if (int status = input.run(object, info->characterSet, info->inputAlphabet, err); status != 0)
        return status;
    if (int status = output.run(object, info->characterSet, info->outputAlphabet, err); status != 0)
        return status;
    ZkFPESpecifiedInputOutputInfo converted = *info;
    converted.inputAlphabet = input.text();
    converted.outputAlphabet = output.text();
    // The copy carries every other field of info unchanged, and a null alphabet is passed on as
    // null for body to deal with.
    return err.pass(body(object, &converted), __LINE__);
}
