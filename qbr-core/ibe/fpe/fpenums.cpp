// fpenums.cpp - the numbers format: a decimal number of [minimum, maximum]
// with sign, grouping separator and a fixed count of fraction digits.
//
// The bounds fix the fraction digits and the room a value can take (the
// width).  Distill reads a value written with ',' or '.' as either separator
// (which one is decimal is worked out from where they stand), keeps the
// digits of |value| x 10^fraction digits, the sign and the separators;
// the numbers packer maps the digits into the range and back; Reformat
// writes the result in the style the input had.
#include "qbr-core/ibe/fpe/fpenums.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpenums";

using qbr::ByteReader;
using qbr::ErrorSite;
using qbr::SecureBuffer;
using qbr::fpe::isFPE;
using qbr::fpe::memoryOf;

// The sign mark Distill leaves for a value written with '-'.
constexpr std::uint32_t kNegative = 2;

// Compares character codes directly, so the answer does not depend on the locale, and the accepted
// characters are the ones for which c - '0' gives the digit's value.
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Readers of number text over qbr::ByteReader: every read is bounds-checked.

// The next character, or 0 past the end (the callers test empty() first;
// this keeps a slip in bounds).
unsigned char peekChar(const ByteReader &in) {
    std::uint8_t c = 0;
    in.peek(c);
    return c;
}

// Passes over the space character alone; a tab or line break stays in place and is later refused
// as not part of a number.
void skipSpaces(ByteReader &in) {
    while (!in.empty() && peekChar(in) == ' ')
        in.skip(1);
}

// Consumes the spaces it tests. When it answers true the reader stands at its end, which is why
// the callers leave their loop at once instead of skipping one more character.
bool onlySpacesLeft(ByteReader &in) {
    skipSpaces(in);
    return in.empty();
}

// ---------------------------------------------------------------------------
// Bounds.

struct BoundShape {
    // Kept apart from the value because readBound accumulates a magnitude; convertBound applies
    // the sign afterwards.
    bool negative = false;
    // Counts the digits as written, leading zeros included, so "007" counts three and makes the
    // width larger than "7" would.
    std::uint64_t integerDigits = 0;
    std::uint64_t fractionDigits = 0;
};

// Reads the text of a bound into value (unsigned; the sign is in shape).
int readBound(const ErrorSite &err, const ZkMpIntOps *ops, const unsigned char *text, std::uint32_t textLength,
              std::uint32_t allowFraction, ZkMpInt *value, BoundShape *shape) {
    // The digit loop multiplies and adds in place, so value has to start from zero whatever it
    // held before. On failure it may be left with the digits read so far.
    if (int status = ops->UInt32ToMpInt(0, value); status != 0)
        return err.pass(status, __LINE__);
    ByteReader in(text, textLength);
    skipSpaces(in);
    // Taken after the leading spaces, so that a sign is accepted as the first character of the
    // number and nowhere else: "  -5" passes, "5-" and "--5" do not.
    const std::size_t start = in.position();
    bool point = false;
    while (!in.empty()) {
        const unsigned char c = peekChar(in);
        if (c == '+' || c == '-') {
            if (in.position() != start)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "sign after the start");
            // Only '-' depends on the mode; a '+' is accepted in an integer bound too and changes
            // nothing.
            if (c == '-' && allowFraction == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "sign in an unsigned bound");
            shape->negative = c == '-';
        } else if (c == ',') {
            // Grouping needs a digit before it and has no place after the decimal point. The
            // distance between separators is not looked at, and they do not count towards the
            // digits.
            if (shape->integerDigits == 0 || point)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "misplaced grouping separator");
        } else if (c == '.') {
            if (allowFraction == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "decimal point in an integer bound");
            if (point)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "second decimal point");
            point = true;
        } else if (isDigit(c)) {
            // The point is not stored in the value: "1.50" becomes the integer 150 with two
            // fraction digits. Both bounds must therefore end up with the same fraction count
            // before they can be compared, which installBounds checks.
            if (int status = ops->MultiplyUInt32(value, 10, value); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->AddUInt32(value, static_cast<ZkU32>(c - '0'), value); status != 0)
                return err.pass(status, __LINE__);
            if (point)
                ++shape->fractionDigits;
            else
                ++shape->integerDigits;
        } else if (c == ' ') {
            if (!onlySpacesLeft(in))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "text after the number");
            break;
        } else {
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a number");
        }
        in.skip(1);
    }
    // Refuses text that is empty, all spaces, a lone sign or a lone point, which the loop itself
    // lets through. Either side of the point may be missing: ".5" and "5." both hold a digit.
    if (shape->integerDigits + shape->fractionDigits == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no digit");
    return 0;
}

// Measures the NUL-terminated text, lets readBound build the magnitude, applies the sign and works
// out the room the bound needs. length and fractionDigits are written in the last step, so they
// are untouched on failure, whereas value may already have changed.
int convertBound(const ErrorSite &err, const char *string, ZkMpIntCtx *mpCtx, std::uint32_t allowFraction,
                 ZkMpInt *value, std::uint32_t *length, std::uint32_t *fractionDigits) {
    if (string == nullptr || mpCtx == nullptr || value == nullptr || length == nullptr || fractionDigits == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isMpIntCtx(mpCtx))
        return err.raise(ZK_ERROR_INVALID_MP_INT_CTX, __LINE__);
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);

    std::uint32_t textLength = 0;
    while (string[textLength] != '\0') {
        // Stops the count before it can wrap, since the reader is given a 32-bit length.
        if (textLength == 0xFFFFFFFEu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "bound too long");
        ++textLength;
    }
    BoundShape shape;
    if (int status = readBound(err, ops, reinterpret_cast<const unsigned char *>(string), textLength, allowFraction,
                               value, &shape);
        status != 0)
        return status;
    // Negates by computing 0 - value, with the result written back into value.
    if (shape.negative) {
        qbr::PackerMpInt zero(ops);
        if (int status = zero.create(mpCtx); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->Subtract(zero.get(), value, value); status != 0)
            return err.pass(status, __LINE__);
    }

    std::uint64_t room = shape.integerDigits;
    if (allowFraction != 0) {
        // One separator for each full group of three to the left of the first group: 3 digits give
        // 5 / 3 - 1 = 0, 4 give 1 and 7 give 2. Zero integer digits are handled apart because 2 /
        // 3 - 1 would wrap around in unsigned arithmetic.
        const std::uint64_t grouping = shape.integerDigits == 0 ? 0 : (shape.integerDigits + 2) / 3 - 1;
        // Room for a sign is included even if this bound has none. "1,234.56" needs 1 + 4 + 1 + 3
        // = 9 characters, the length of "-1,234.56". An integer bound (allowFraction 0) is
        // measured by its digits alone.
        room = 1 + shape.integerDigits + grouping + (shape.fractionDigits > 0 ? shape.fractionDigits + 1 : 0);
    }
    // The width sizes a block of width + 1 bytes.
    if (room >= 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "bound too long");
    *length = static_cast<std::uint32_t>(room);
    *fractionDigits = allowFraction != 0 ? static_cast<std::uint32_t>(shape.fractionDigits) : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// The format install.

// The context under construction: destroyed unless handed to the object.
class NumbersCtxHolder {
public:
    explicit NumbersCtxHolder(ZkFPEObject *object) : object_(object) {}
    // Runs on every way out of installBounds. The destroy call ignores a null context, so it does
    // nothing after release() or before reset().
    ~NumbersCtxHolder() { CorxFPENumbersCtxDestroy(object_, numbers_); }
    NumbersCtxHolder(const NumbersCtxHolder &) = delete;
    NumbersCtxHolder &operator=(const NumbersCtxHolder &) = delete;

    // Does not destroy a context held before; it is meant to be called once on an empty holder.
    void reset(CorxFPENumbersCtx *numbers) { numbers_ = numbers; }
    CorxFPENumbersCtx *get() const { return numbers_; }
    // Clears the holder's pointer first, so that the destructor cannot destroy a context the
    // object now owns.
    CorxFPENumbersCtx *release() {
        CorxFPENumbersCtx *numbers = numbers_;
        numbers_ = nullptr;
        return numbers;
    }

private:
    ZkFPEObject *object_;
    CorxFPENumbersCtx *numbers_ = nullptr;
};

// ---------------------------------------------------------------------------
// Distill.

// What the walk over a value has seen.
struct NumberWalk {
    // Set by any digit, zeros included, so that "0" counts as a number while "." does not.
    bool digitSeen = false;
    bool commaSeen = false;
    bool pointSeen = false;
    bool commaDecimal = false;
    bool pointDecimal = false;
    // Set by the first digit that is not '0'. Until then zeros are dropped; from then on they are
    // kept, as they belong to the value.
    bool significant = false;
    std::uint32_t sinceSeparator = 0; // digits since the last separator
    // Digits written to the block, at most the format's maximum length. Dropped leading zeros are
    // not in it but do count in sinceSeparator: "0.05" ends with kept 1 and sinceSeparator 2.
    std::uint32_t kept = 0;
};

// A ',' or '.' at the walk's current place: which of the two is the decimal
// separator follows from the order they come in.  A separator that repeats
// is grouping, so the other one is decimal; a separator after the other one
// is decimal.  A separator both decimal and repeated is refused.
int separator(const ErrorSite &err, unsigned char c, bool first, NumberWalk *walk) {
    // The references below let one set of rules serve both characters: "seen" and "decimal" belong
    // to the character just read, the "other" pair to its counterpart.
    const bool comma = c == ',';
    bool &seen = comma ? walk->commaSeen : walk->pointSeen;
    bool &decimal = comma ? walk->commaDecimal : walk->pointDecimal;
    const bool otherSeen = comma ? walk->pointSeen : walk->commaSeen;
    bool &otherDecimal = comma ? walk->pointDecimal : walk->commaDecimal;
    // Nothing stands before it that could be grouped, so in ".5" the point is decimal at once.
    if (first) {
        decimal = true;
    } else {
        // In "1,234.56" the point arrives after a comma, so the point becomes decimal and any
        // earlier finding for the comma is withdrawn.
        if (otherSeen) {
            decimal = true;
            otherDecimal = false;
        }
        // In "1.234.567,89" the second point shows that points group, which makes the comma
        // decimal before it has been read. In "1,234.5.6" the point is already decimal when it
        // repeats, so the text is refused.
        if (seen) {
            if (decimal)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "decimal separator repeated");
            otherDecimal = true;
        }
    }
    seen = true;
    // Restarted at each separator, so at the end of the walk it holds the digits after the last
    // one, which settleFraction takes as the fraction digits.
    walk->sinceSeparator = 0;
    return 0;
}

// Makes one pass over the text after its sign, writing significant digits to the block and passing
// separators to separator(). It decides nothing about the fraction count; settleFraction does that
// from the finished walk.
int walkNumber(const ErrorSite &err, ByteReader *in, std::uint32_t maximumLength, unsigned char *digits,
               NumberWalk *walk) {
    // The caller has already consumed the sign, so in "-.5" the point still counts as the first
    // character.
    const std::size_t start = in->position();
    while (!in->empty()) {
        const unsigned char c = peekChar(*in);
        if (c == ',' || c == '.') {
            if (int status = separator(err, c, in->position() == start, walk); status != 0)
                return status;
        } else if (isDigit(c)) {
            // Tested before the write, so kept stays within maximumLength and the last byte of the
            // block remains free for the terminating NUL.
            if (walk->kept >= maximumLength)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "more digits than the format holds");
            // Drops leading zeros: "007" leaves "7", and "0.05" leaves "5". Reformat puts back the
            // zeros that the fraction digits require.
            if (c != '0' || walk->significant) {
                digits[walk->kept++] = c;
                walk->significant = true;
            } else if (walk->kept == 0) {
                digits[0] = '0'; // the value 0, unless a significant digit follows
            }
            // Recorded for dropped zeros as well: the fraction zeros of "0.05" have to be counted,
            // or settleFraction would pad the value to 0.50.
            walk->digitSeen = true;
            ++walk->sinceSeparator;
        } else if (c == ' ') {
            if (!onlySpacesLeft(*in))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "text after the number");
            break;
        } else {
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "not a number");
        }
        in->skip(1);
    }
    if (!walk->digitSeen)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no digit");
    if (walk->commaDecimal && walk->pointDecimal)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "two decimal separators");
    return 0;
}

// Brings the kept digits to the format's fraction digits and records the
// separators.
int settleFraction(const ErrorSite &err, CorxFPENumbersCtx *numbers, std::uint32_t maximumLength,
                   unsigned char *digits, NumberWalk *walk) {
    const std::uint32_t f = numbers->fractionDigits;
    if (f == 0) {
        // Integers: every separator groups.
        numbers->groupingSeparator = walk->commaSeen ? ',' : (walk->pointSeen ? '.' : 0);
        return 0;
    }
    // With fraction digits in the format, a plain "12" is refused: neither the place of the
    // fraction nor the separator for Reformat to write could be told from it. "12." is accepted
    // and padded.
    if (!walk->commaSeen && !walk->pointSeen)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no decimal separator");
    // Refused instead of rounded. With two fraction digits "1.234" fails here, since its single
    // separator is taken as decimal and not as grouping.
    if (walk->sinceSeparator > f)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "more fraction digits than the format");
    if (walk->significant) {
        // A zero value stays "0"; any other gets its missing fraction digits.
        // A value whose padded digits exceed the width lies outside every
        // range of the format, and padding less would change its value.
        const std::uint32_t pad = f - walk->sinceSeparator;
        // With two fraction digits "1.5" keeps "15" and needs a pad of 1, giving "150". The
        // subtraction cannot wrap because walkNumber holds kept at or below maximumLength.
        if (pad > maximumLength - walk->kept)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "more digits than the format holds");
        for (std::uint32_t i = 0; i < pad; ++i)
            digits[walk->kept++] = '0';
    }
    // The separators stored here are what Reformat writes later. A grouping separator of 0 means
    // that the input had none and the output gets none.
    if (walk->commaDecimal) {
        numbers->decimalSeparator = ',';
        numbers->groupingSeparator = walk->pointSeen ? '.' : 0;
    } else if (walk->pointDecimal) {
        numbers->decimalSeparator = '.';
        numbers->groupingSeparator = walk->commaSeen ? ',' : 0;
    } else {
        // One separator, seen once and not in front, gives no order to judge by. As the format has
        // fraction digits it is taken as decimal, so "1,5" is read with a decimal comma.
        numbers->decimalSeparator = walk->commaSeen ? ',' : '.';
        numbers->groupingSeparator = 0;
    }
    return 0;
}

// Recognises a numbers object by its destroy function before casting formatCtx, which is an
// untyped pointer that another format would use for its own structure.
CorxFPENumbersCtx *numbersOf(ZkFPEObject *object) {
    if (!isFPE(object) || object->formatCtx == nullptr || object->formatCtxDestroy != CorxFPENumbersCtxDestroy)
        return nullptr;
    return static_cast<CorxFPENumbersCtx *>(object->formatCtx);
}

// Turns the text into bare digits in a scratch block and leaves sign and separators in the format
// context, where Reformat looks for them. An object therefore carries the style of one value at a
// time: a second Distill before the Reformat replaces the style of the first.
int distill(const ErrorSite &err, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
            const unsigned char *text, std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
            std::uint32_t *capacity) {
    if (object == nullptr || (text == nullptr && textLength != 0) || distilled == nullptr || count == nullptr ||
        capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxFPENumbersCtx *numbers = numbersOf(object);
    if (numbers == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "no numbers format");
    // Cleared before the remaining checks, so that a call refused by them does not leave the style
    // of an earlier value behind.
    numbers->decimalSeparator = 0;
    numbers->groupingSeparator = 0;
    // The sign of the previous value (or of the packer's last result) must
    // not carry over to a value written without one.
    numbers->negative = 0;
    const std::uint32_t maximumLength = object->maximumLength;
    // The upper value is excluded because maximumLength + 1, the block size below, would wrap to
    // 0.
    if (maximumLength == 0 || maximumLength == 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "no maximum length");
    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "no direction in the mode");
    if (keyNumberFlag != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "numbers carry no key number");

    // One byte more than the digits walkNumber and settleFraction may keep, for the NUL written at
    // digits[n].
    const std::uint32_t blockSize = maximumLength + 1;
    qbr::fpe::FormatBlock digitsBlock(object);
    digitsBlock.adopt(
        qbr::fpe::scratchBlock(object, object->distillScratch, blockSize, "CorxFPENumbersDistillAlloc", __LINE__),
        blockSize);
    if (digitsBlock.data() == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *digits = digitsBlock.data();

    // Sign and separators may already be set when the walk or the fraction step fails. Clearing
    // them keeps a later Reformat from writing in the style of a refused value.
    auto fail = [&](int status) {
        numbers->negative = 0;
        numbers->decimalSeparator = 0;
        numbers->groupingSeparator = 0;
        return status;
    };

    ByteReader in(text, textLength);
    skipSpaces(in);
    // One sign at most, directly before the number: the walk refuses a second sign and also "- 5".
    // A '+' is accepted but not recorded, so Reformat does not write it back.
    if (!in.empty() && (peekChar(in) == '-' || peekChar(in) == '+')) {
        numbers->negative = peekChar(in) == '-' ? kNegative : 0;
        in.skip(1);
    }
    if (in.empty())
        return fail(err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no number"));

    NumberWalk walk;
    if (int status = walkNumber(err, &in, maximumLength, digits, &walk); status != 0)
        return fail(status);
    if (int status = settleFraction(err, numbers, maximumLength, digits, &walk); status != 0)
        return fail(status);

    // A zero value keeps no digits, yet Reformat refuses a count of 0. "0.00" is therefore handed
    // on as the single digit "0".
    const std::uint32_t n = walk.kept == 0 ? 1 : walk.kept;
    if (walk.kept == 0)
        digits[0] = '0';
    digits[n] = '\0';
    *distilled = digitsBlock.release();
    *count = n;
    *capacity = blockSize;
    return 0;
}

// ---------------------------------------------------------------------------
// Reformat.

int reformat(const ErrorSite &err, ZkFPEObject *object, unsigned char fill, const unsigned char *digits,
             std::uint32_t n, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    // Tested before the pointers, so an empty value answers this status even with null arguments,
    // and outputLength is not written.
    if (n == 0)
        return ZK_ERROR_INVALID_INPUT; // nothing to write; not recorded
    if (object == nullptr || digits == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const CorxFPENumbersCtx *numbers = numbersOf(object);
    if (numbers == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__, "no numbers format");

    const std::uint32_t f = numbers->fractionDigits;
    unsigned char decimal = static_cast<unsigned char>(numbers->decimalSeparator);
    unsigned char grouping = static_cast<unsigned char>(numbers->groupingSeparator);
    unsigned char sign = '-';
    // The separator comes from Distill and is 0 after a failed one or before the first, so there
    // would be no character to put in front of the fraction.
    if (f > 0 && decimal == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no decimal separator distilled");
    // A mask character takes the place of sign and separators while the digits stay: with '*',
    // "-1,234.56" is written "*1*234*56". Grouping stays off when the value had none, so masking
    // does not change the length.
    if (fill != 0) {
        decimal = fill;
        sign = fill;
        if (grouping != 0)
            grouping = fill;
    }

    // For the digits "123456" with two fraction digits, a grouping separator and a minus sign: 4
    // integer digits, (4 - 1) / 3 = 1 group and a length of 1 + 4 + 1 + 3 = 9, as in "-1,234.56".
    // The sums are made in 64 bits so that the limit check below sees the true length.
    const std::uint64_t integerDigits = n > f ? n - f : 0;
    const std::uint64_t groups = grouping != 0 && integerDigits > 0 ? (integerDigits - 1) / 3 : 0;
    const bool negative = numbers->negative != 0;
    const std::uint64_t length = (negative ? 1 : 0) + integerDigits + groups + (f > 0 ? std::uint64_t{f} + 1 : 0);
    if (length > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "value too long");
    *outputLength = static_cast<std::uint32_t>(length);
    // Comes after outputLength is set, so a caller can pass a null output to learn the size it
    // needs.
    if (output == nullptr || outputSize < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    // Back to front: every character lands at or behind the digit it comes
    // from, so digits and output may share their start.
    std::uint64_t pos = length;
    // Missing fraction digits become zeros: the digit "5" with two fraction digits is written
    // ".05". No zero is added in front of the separator when there are no integer digits.
    for (std::uint32_t k = 0; k < f; ++k)
        output[--pos] = k < n ? digits[n - 1 - k] : '0';
    if (f > 0)
        output[--pos] = decimal;
    for (std::uint64_t k = 0; k < integerDigits; ++k) {
        // Counting from the right, a separator goes in before the 4th, 7th, ... digit. Testing
        // inside the loop, with another digit still to come, keeps a separator from leading the
        // number: "123" gets none.
        if (k > 0 && k % 3 == 0 && grouping != 0)
            output[--pos] = grouping;
        output[--pos] = digits[integerDigits - 1 - k];
    }
    if (negative)
        output[--pos] = sign;

    ZkMemoryCtx *memory = memoryOf(object);
    // Clears the rest of the buffer. The text is followed by a NUL only if outputSize is larger
    // than the length.
    memory->Memset(output + length, 0, outputSize - static_cast<std::uint32_t>(length), memory);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared with the simple-numbers format.

namespace {

// The install on bounds in UTF-8 that are present.
int installBounds(const ErrorSite &err, ZkFPEObject *self, const char *minimum, const char *maximum,
                  ZkMpIntCtx *mpCtx, std::uint32_t allowFraction) {
    // A second install would overwrite formatCtx and lose the context it points to.
    if (self->formatCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "the object already has a format");
    ZkMpIntCtx *mp = mpCtx;
    // A context passed by the caller wins; otherwise the one registered with the library context
    // is used. Either must pass the type check below.
    if (mp == nullptr)
        mp = static_cast<ZkMpIntCtx *>(
            CorxGetLibCtxInfo(qbr::header(self)->libCtx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    if (mp == nullptr || !qbr::isMpIntCtx(mp))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no multiple-precision context");

    ZkMemoryCtx *memory = memoryOf(self);
    NumbersCtxHolder holder(self);
    auto *numbers = static_cast<CorxFPENumbersCtx *>(
        qbr::tableAlloc(memory, sizeof(CorxFPENumbersCtx), ZK_MEM_FLAG_WIPE, err.function(), __LINE__));
    if (numbers == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *numbers = CorxFPENumbersCtx{};
    // Handed to the holder once its fields have been reset, because the destroy call reads mpCtx
    // to decide what there is to release.
    holder.reset(numbers);
    if (int status = ZkAcquireObjectReference(mp); status != 0)
        return err.pass(status, __LINE__);
    // Stored after the reference has been taken. Were it set earlier, a failed acquire would make
    // the destroy call give back a reference that was not obtained.
    numbers->mpCtx = mp;

    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mp, &ops); status != 0)
        return err.pass(status, __LINE__);
    for (ZkMpInt **slot : {&numbers->minimum, &numbers->maximum, &numbers->span}) {
        if (int status = ops->CreateMpInt(mp, slot); status != 0)
            return err.pass(status, __LINE__);
    }

    std::uint32_t minimumLength = 0;
    std::uint32_t minimumFraction = 0;
    std::uint32_t maximumLength = 0;
    std::uint32_t maximumFraction = 0;
    if (int status = convertBound(err, minimum, mp, allowFraction, numbers->minimum, &minimumLength,
                                  &minimumFraction);
        status != 0)
        return status;
    if (int status = convertBound(err, maximum, mp, allowFraction, numbers->maximum, &maximumLength,
                                  &maximumFraction);
        status != 0)
        return status;

    if (int status = ops->Subtract(numbers->maximum, numbers->minimum, numbers->span); status != 0)
        return err.pass(status, __LINE__);
    int sign = 0;
    if (int status = ops->EvenOddZeroPositiveNegative(numbers->span, &sign); status != 0)
        return err.pass(status, __LINE__);
    // Equal bounds are refused too: a span of 0 would leave a single value, with nothing to map it
    // to.
    if (sign <= 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "maximum not above minimum");
    // The bounds are integers scaled by their own fraction digits, so "0" and "9.99" would be
    // compared as 0 and 999 under different scales. The lower bound has to be written "0.00".
    if (minimumFraction != maximumFraction)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "bounds with different fraction digits");

    // Either bound can be the longer text: for "-1000" and "5" the widths are 6 and 2, and 6 is
    // used.
    const std::uint32_t width = minimumLength > maximumLength ? minimumLength : maximumLength;
    numbers->fractionDigits = maximumFraction;
    numbers->width = width;

    // The object is changed from here on, after the last step that can fail, so a refused install
    // leaves it without a format and free for another attempt.
    self->formatCtx = holder.release();
    self->formatCtxDestroy = CorxFPENumbersCtxDestroy;
    // The same context serves as packing information, which lets the packer and the two format
    // slots share bounds, sign and width. It is owned through formatCtx alone.
    self->packingInfo = numbers;
    self->packingScheme = ZkFPEPackingNumbers;
    self->formatWord |= qbr::fpe::kNumbersFormat;
    self->Distill = CorxFPENumbersDistillAlloc;
    self->Reformat = CorxFPENumbersReformat;
    self->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    self->maximumLength = width;
    return 0;
}

} // namespace

// For callers whose bounds are already UTF-8; installNumbersFromInfo converts first and then joins
// the same path at installBounds.
int qbr::fpe::installNumbersFormat(const ErrorSite &err, ZkFPEObject *object, const char *minimum,
                                   const char *maximum, ZkMpIntCtx *mpCtx, std::uint32_t allowFraction) {
    if (minimum == nullptr || maximum == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no bounds");
    return installBounds(err, object, minimum, maximum, mpCtx, allowFraction);
}

int qbr::fpe::installNumbersFromInfo(const ErrorSite &err, ZkFPEObject *object, void *info,
                                     std::uint32_t allowFraction) {
    const auto *numbersInfo = static_cast<const ZkFPENumbersInfo *>(info);
    if (numbersInfo == nullptr || numbersInfo->minimum == nullptr || numbersInfo->maximum == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no bounds");

    // The bounds come in the caller's character set.  The conversion may
    // hand back the text itself or a new block of a given length; the
    // parser wants NUL-terminated text, so a new block is copied into one.
    ZkMemoryCtx *memory = memoryOf(object);
    // Owns up to two blocks per bound and frees both on every return. text owns nothing: it points
    // into one of the blocks or at text that was not allocated here.
    struct Converted {
        ZkMemoryCtx *memory;
        char *allocated = nullptr;
        char *terminated = nullptr;
        const char *text = nullptr;
        ~Converted() {
            qbr::tableFree(memory, allocated);
            qbr::tableFree(memory, terminated);
        }
    };
    Converted bounds[2] = {{memory}, {memory}};
    const char *sources[2] = {numbersInfo->minimum, numbersInfo->maximum};
    for (int i = 0; i < 2; ++i) {
        const char *output = nullptr;
        std::uint32_t length = 0;
        if (int status = CorxUTF8ConvertAlloc(object, nullptr, 0, 0, sources[i], -1, &bounds[i].allocated,
                                              &output, &length);
            status != 0)
            return err.pass(status, __LINE__);
        if (bounds[i].allocated == nullptr) {
            bounds[i].text = output;
            continue;
        }
        // Here length + 1 would wrap to 0 and the copy would run past the block.
        if (length == 0xFFFFFFFFu)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "bound too long");
        bounds[i].terminated = static_cast<char *>(qbr::tableAlloc(memory, length + 1, 0, err.function(), __LINE__));
        if (bounds[i].terminated == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        memory->Memcpy(bounds[i].terminated, output, length, memory);
        bounds[i].terminated[length] = '\0';
        bounds[i].text = bounds[i].terminated;
    }
    // The converted texts live until this call has returned. That is enough, since installBounds
    // turns them into numbers and keeps no pointer to them.
    return installBounds(err, object, bounds[0].text, bounds[1].text, numbersInfo->mpCtx, allowFraction);
}

// ---------------------------------------------------------------------------
// Internal entry points.

int CorxConvertStringToMpInt(ZkLibCtx *ctx, const char *string, ZkMpIntCtx *mpCtx, std::uint32_t allowFraction,
                             ZkMpInt *value, std::uint32_t *length, std::uint32_t *fractionDigits) {
    ErrorSite err(ctx, mpCtx, kSource, "CorxConvertStringToMpInt");
    return qbr::guarded(
        err, [&] { return convertBound(err, string, mpCtx, allowFraction, value, length, fractionDigits); });
}

int CorxFPEImplNumbers(ZkFPEObject **object, const char *minimum, const char *maximum, ZkMpIntCtx *mpCtx,
                       std::uint32_t selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplNumbers", object, selector).run([&](ErrorSite &err) {
        return qbr::fpe::installNumbersFormat(err, *object, minimum, maximum, mpCtx, 1);
    });
}

// Also serves as the mark by which numbersOf recognises the format, so an object using a different
// destroy function is refused by Distill and Reformat.
int CorxFPENumbersCtxDestroy(ZkFPEObject *object, void *formatCtx) {
    if (object == nullptr || formatCtx == nullptr)
        return 0;
    auto *numbers = static_cast<CorxFPENumbersCtx *>(formatCtx);
    if (numbers->mpCtx != nullptr) {
        const ZkMpIntOps *ops = nullptr;
        // The numbers go before the context, since the operations that destroy them are obtained
        // from it.
        if (ZkGetMpIntOps(numbers->mpCtx, &ops) == 0) {
            for (ZkMpInt **slot : {&numbers->minimum, &numbers->maximum, &numbers->span})
                ops->DestroyMpInt(slot);
        }
        ZkDestroyMpIntCtx(&numbers->mpCtx);
    }
    qbr::wipeFree(memoryOf(object), numbers);
    return 0;
}

int CorxFPENumbersDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
                               const unsigned char *text, std::uint32_t textLength, unsigned char **distilled,
                               std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, object, kSource, "CorxFPENumbersDistillAlloc");
    return qbr::guarded(err, [&] {
        return distill(err, object, mode, keyNumberFlag, text, textLength, distilled, count, capacity);
    });
}

int CorxFPENumbersReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t /*flags*/, unsigned char fill,
                           const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                           std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, object, kSource, "CorxFPENumbersReformat");
    return qbr::guarded(
        err, [&] { return reformat(err, object, fill, distilled, count, output, outputSize, outputLength); });
}

extern "C" ZK_EXPORT int ZkFPEImplNumbers(ZkFPEObject **object, void *info, ZkU32 selector) {
    return qbr::fpe::installEntry(kSource, "ZkFPEImplNumbers", object, selector).run([&](ErrorSite &err) {
        return qbr::fpe::installNumbersFromInfo(err, *object, info, 1);
    });
}
