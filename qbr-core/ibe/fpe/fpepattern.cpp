// fpepattern.cpp - the specified format: a fixed-length value described by
// a pattern, one pattern character per text character.
//
//   D  protected, a digit-class character     U  protected, an upper-case letter
//   L  protected, a lower-case letter         C  protected, a letter
//   A  protected, a letter or a digit         ?  any printable character, passed through
//   /x the literal x (x one of / ? A C D L U) any other printable character: itself
//
// The pattern is compiled at install into one code per text position: the
// class bits of a protected position (1 digit, 2 upper case, 4 lower case),
// 255 for a passed-through position, or the literal character itself (32 to
// 126, which no class code or 255 can be).  Distill checks a text against the
// codes, keeps the passed-through and literal characters in the context and
// hands the protected characters to the ciphers, whose ASCII packer keeps
// each in its own kind; Reformat writes them back between the kept ones.
//
// The class table gives the nine characters [ \ ] ^ _ { | } ~ the digit bit
// as well: such a character passes Distill at a D position, and the ASCII
// packer, which takes digits and letters only, then refuses it.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/fpe_object.h"
#include "qbr-core/ibe/fpe/format_support.h"
#include "qbr-core/ibe/fpe/fpeascii.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

// The specified format's install from a UTF-8 pattern (the custom formats of
// the client policy call it with the pattern they hold), and its slots.
int CorxFPEImplSpecifiedFormat(ZkFPEObject **object, void *info, ZkU32 selector);
int CorxFPESpecifiedDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                 std::uint32_t keyNumberFlag, const unsigned char *text, std::uint32_t textLength,
                                 unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity);
int CorxFPESpecifiedReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t flags, unsigned char fill,
                             const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                             std::uint32_t outputSize, std::uint32_t *outputLength);

namespace {

constexpr const char kSource[] = "qbr-core/ibe/fpe/fpepattern";

using qbr::ErrorSite;

// Class bits and position codes.
constexpr std::uint8_t kDigitBit = 1;
constexpr std::uint8_t kUpperBit = 2;
constexpr std::uint8_t kLowerBit = 4;
constexpr std::uint8_t kOtherBit = 8; // no class accepts it
constexpr std::uint8_t kLetterCode = kUpperBit | kLowerBit;
constexpr std::uint8_t kLetterDigitCode = kDigitBit | kUpperBit | kLowerBit;
constexpr std::uint8_t kPassThrough = 255;

constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kLastPrintable = 126;
constexpr std::uint32_t kClassTableSize = 96; // 32 .. 127
constexpr std::uint32_t kMinEncrypted = 2;

bool isPrintable(unsigned char c) { return c >= kFirstPrintable && c <= kLastPrintable; }

// A class code is one of the five pattern classes; literals are printable
// characters (32 .. 126) and the pass-through code is 255.
bool isClassCode(std::uint8_t code) { return code != 0 && code <= kLetterDigitCode; }

// The class bits of the printable characters and DEL.
struct ClassTable {
    std::uint8_t bits[kClassTableSize];
};

constexpr ClassTable makeClassTable() {
    ClassTable table{};
    for (std::uint32_t i = 0; i < kClassTableSize; ++i) {
        const auto c = static_cast<unsigned char>(i + kFirstPrintable);
        std::uint8_t bits = kOtherBit;
        if (c >= '0' && c <= '9')
            bits = kDigitBit;
        else if (c >= 'A' && c <= 'Z')
            bits = kUpperBit;
        else if (c >= 'a' && c <= 'z')
            bits = kLowerBit;
        else if (c == '[' || c == '\\' || c == ']' || c == '^' || c == '_' || c == '{' || c == '|' || c == '}' ||
                 c == '~')
            bits = kDigitBit;
        table.bits[i] = bits;
    }
    return table;
}

constexpr ClassTable kClassTable = makeClassTable();

// The format's context: one block of the object's memory table, this record
// followed by the codes and the copy (length bytes each).
struct SpecifiedCtx {
    std::uint8_t *codes;           // one per text position
    std::uint32_t length;          // pattern characters less escape marks
    unsigned char *copy;           // passed-through and literal characters of the last Distill
    std::uint32_t encryptedCount;  // protected positions
    std::uint8_t classes[kClassTableSize];
    std::uint32_t haveCopy;        // the copy holds a whole text
};

std::uint8_t classCodeOf(unsigned char c) {
    switch (c) {
    case 'D': return kDigitBit;
    case 'U': return kUpperBit;
    case 'L': return kLowerBit;
    case 'C': return kLetterCode;
    case 'A': return kLetterDigitCode;
    default: return 0;
    }
}

bool isEscapable(unsigned char c) { return c == '/' || c == '?' || classCodeOf(c) != 0; }

// Compiles a pattern into codes (when codes is not NULL) and counts its
// positions and protected positions.  ZK_ERROR_INVALID_ASSOCIATED_INFO for a
// character outside 32..126, a '/' at the end or before a character that
// needs no escape, and fewer than two protected positions.
int compilePattern(const ErrorSite &err, const unsigned char *pattern, std::uint32_t patternLength,
                   std::uint8_t *codes, std::uint32_t *length, std::uint32_t *encrypted) {
    std::uint32_t n = 0;
    std::uint32_t protectedCount = 0;
    qbr::ByteReader in(pattern, patternLength);
    for (std::uint8_t c = 0; in.readU8(c); ++n) {
        if (!isPrintable(c))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "pattern character not printable");
        std::uint8_t code = c;
        if (c == '/') {
            std::uint8_t literal = 0;
            if (!in.readU8(literal))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "pattern ends with '/'");
            if (!isEscapable(literal))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "'/' before a plain character");
            code = literal;
        } else if (c == '?') {
            code = kPassThrough;
        } else if (std::uint8_t classCode = classCodeOf(c); classCode != 0) {
            code = classCode;
            ++protectedCount;
        }
        if (codes != nullptr)
            codes[n] = code;
    }
    if (protectedCount < kMinEncrypted)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "fewer than two protected positions");
    *length = n;
    *encrypted = protectedCount;
    return 0;
}

SpecifiedCtx *contextOf(ZkFPEObject *object) { return static_cast<SpecifiedCtx *>(object->formatCtx); }

int checkObject(const ErrorSite &err, ZkFPEObject *object) {
    if (!qbr::isFPEObject(object) || object->formatCtx == nullptr ||
        object->Distill != CorxFPESpecifiedDistillAlloc)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    return 0;
}

void forgetCopy(SpecifiedCtx *spec) {
    OPENSSL_cleanse(spec->copy, spec->length);
    spec->haveCopy = 0;
}

int distill(const ErrorSite &err, ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag,
            const unsigned char *text, std::uint32_t textLength, unsigned char **distilled, std::uint32_t *count,
            std::uint32_t *capacity) {
    if (object == nullptr || text == nullptr || distilled == nullptr || count == nullptr || capacity == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = checkObject(err, object); status != 0)
        return status;
    SpecifiedCtx *spec = contextOf(object);
    forgetCopy(spec);
    if (textLength != spec->length)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "text length differs from the pattern's");
    if ((mode & (kFPEDistillEncrypt | kFPEDistillDecrypt)) == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "no direction in the mode");
    if (keyNumberFlag != 0)
        return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "the specified format carries no key number");

    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::SecureBuffer keptBlock(memory);
    if (!keptBlock.allocate(spec->encryptedCount, "CorxFPESpecifiedDistillAlloc", __LINE__, ZK_MEM_FLAG_WIPE))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *kept = keptBlock.data();
    const auto refuse = [&](std::uint32_t line, const char *why) {
        forgetCopy(spec);
        return err.raise(ZK_ERROR_INVALID_INPUT, line, why);
    };

    std::uint32_t n = 0;
    qbr::ByteReader in(text, textLength);
    for (std::uint8_t c = 0; in.readU8(c);) {
        const std::size_t i = in.position() - 1;
        const std::uint8_t code = spec->codes[i];
        spec->copy[i] = 0;
        if (!isPrintable(c))
            return refuse(__LINE__, "text character not printable");
        if (code == kPassThrough) {
            spec->copy[i] = c;
        } else if (!isClassCode(code)) {
            if (c != code)
                return refuse(__LINE__, "text differs from a literal of the pattern");
            spec->copy[i] = c;
        } else {
            if ((spec->classes[c - kFirstPrintable] & code) == 0)
                return refuse(__LINE__, "character not of the pattern's class");
            kept[n++] = c;
        }
    }
    spec->haveCopy = 1;
    *distilled = static_cast<unsigned char *>(keptBlock.release());
    *count = n;
    *capacity = spec->encryptedCount;
    return 0;
}

int reformat(const ErrorSite &err, ZkFPEObject *object, unsigned char fill, const unsigned char *distilled,
             std::uint32_t count, unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    if (object == nullptr || outputLength == nullptr || distilled == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = checkObject(err, object); status != 0)
        return status;
    const SpecifiedCtx *spec = contextOf(object);
    *outputLength = spec->length;
    if (output == nullptr || outputSize < spec->length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (count != spec->encryptedCount)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "count differs from the protected positions");
    // Rebuilding the text needs the characters of a distilled text.
    if (fill == 0 && spec->haveCopy == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no distilled text");

    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < spec->length; ++i) {
        if (isClassCode(spec->codes[i]))
            output[i] = distilled[n++];
        else
            output[i] = fill != 0 ? fill : spec->copy[i];
    }
    return 0;
}

int destroySpecifiedCtx(ZkFPEObject *object, void *formatCtx) { return CorxSimpleCtxDestroy(object, formatCtx); }

// The pattern of an install's info, or NULL.
const char *patternOf(const void *info) {
    return info == nullptr ? nullptr : static_cast<const ZkFPESpecifiedFormatInfo *>(info)->pattern;
}

// The entry of both installs: the selector is a set (ZK_ERROR_INVALID_TYPE),
// there is a pattern (ZK_ERROR_INVALID_ASSOCIATED_INFO), then the object
// slot and the object.
qbr::Entry installEntry(const char *function, ZkFPEObject **object, void *info, ZkU32 selector) {
    ZkFPEObject *target = qbr::fpe::installTarget(object);
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(target, qbr::ObjectKind::FPE)
        .check(selector == ZK_SEL_FPE_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .check(patternOf(info) != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .object(target, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ);
    return entry;
}

// The install from a UTF-8 pattern, after the entry checks.
int installSpecified(const ErrorSite &err, ZkFPEObject *self, const char *pattern) {
    // A format is installed once, when the object is made.
    if (self->formatCtx != nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "the object already has a format");

    // The record and the two arrays must fit one 32-bit block size.
    constexpr std::uint32_t kMaxLength = (0xFFFFFFFFu - sizeof(SpecifiedCtx)) / 2;
    std::uint32_t patternLength = 0;
    while (pattern[patternLength] != '\0') {
        if (patternLength == kMaxLength)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "pattern too long");
        ++patternLength;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(pattern);
    std::uint32_t length = 0;
    std::uint32_t encrypted = 0;
    if (int status = compilePattern(err, bytes, patternLength, nullptr, &length, &encrypted); status != 0)
        return status;

    const std::uint32_t size = static_cast<std::uint32_t>(sizeof(SpecifiedCtx)) + 2 * length;
    auto *block = static_cast<unsigned char *>(
        qbr::tableAlloc(qbr::memoryOf(self), size, ZK_MEM_FLAG_WIPE, "ZkFPEImplSpecifiedFormat", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memset(block, 0, size);
    auto *spec = reinterpret_cast<SpecifiedCtx *>(block);
    spec->codes = block + sizeof(SpecifiedCtx);
    spec->copy = spec->codes + length;
    spec->length = length;
    spec->encryptedCount = encrypted;
    std::memcpy(spec->classes, kClassTable.bits, kClassTableSize);
    // Already validated: this pass only writes the codes.
    static_cast<void>(compilePattern(err, bytes, patternLength, spec->codes, &length, &encrypted));

    self->formatCtx = spec;
    self->formatCtxDestroy = destroySpecifiedCtx;
    self->Distill = CorxFPESpecifiedDistillAlloc;
    self->Reformat = CorxFPESpecifiedReformat;
    self->DeriveTweak = CorxSimpleDeriveTweakAlloc;
    return 0;
}

// The pattern in UTF-8 with a terminator: the caller's own string when the
// conversion leaves it as it is, else a terminated copy.
class Utf8Pattern {
public:
    explicit Utf8Pattern(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Utf8Pattern() {
        release(allocated_);
        release(copy_);
    }
    Utf8Pattern(const Utf8Pattern &) = delete;
    Utf8Pattern &operator=(const Utf8Pattern &) = delete;

    int convert(const ErrorSite &err, const ZkFPEObject *object, const char *pattern) {
        const char *output = nullptr;
        std::uint32_t length = 0;
        if (int status = CorxUTF8ConvertAlloc(object, nullptr, 0, 0, pattern, -1, &allocated_, &output, &length);
            status != 0)
            return err.pass(status, __LINE__);
        if (output == pattern) {
            text_ = pattern;
            return 0;
        }
        void *block = nullptr;
        if (int status = ZkMalloc(ctx_, length + 1, 0, &block); status != 0)
            return err.raise(status, __LINE__);
        copy_ = static_cast<char *>(block);
        std::memcpy(copy_, output, length);
        copy_[length] = '\0';
        text_ = copy_;
        return 0;
    }
    const char *text() const { return text_; }

private:
    void release(char *block) {
        if (block == nullptr)
            return;
        void *p = block;
        ZkFree(ctx_, &p);
    }

    ZkLibCtx *ctx_;
    char *allocated_ = nullptr;
    char *copy_ = nullptr;
    const char *text_ = nullptr;
};

// The install from the caller's pattern, after the entry checks.
int installFromCallerText(const ErrorSite &err, ZkFPEObject *self, const char *given) {
    Utf8Pattern pattern(qbr::header(self)->libCtx);
    if (int status = pattern.convert(err, self, given); status != 0)
        return status;
    return installSpecified(err, self, pattern.text());
}

} // namespace

int CorxFPEImplSpecifiedFormat(ZkFPEObject **object, void *info, ZkU32 selector) {
    return installEntry("CorxFPEImplSpecifiedFormat", object, info, selector).run([&](ErrorSite &err) {
        return installSpecified(err, *object, patternOf(info));
    });
}

int CorxFPESpecifiedDistillAlloc(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t mode,
                                 std::uint32_t keyNumberFlag, const unsigned char *text, std::uint32_t textLength,
                                 unsigned char **distilled, std::uint32_t *count, std::uint32_t *capacity) {
    ErrorSite err(ctx, qbr::isFPEObject(object) ? object : nullptr, kSource, "CorxFPESpecifiedDistillAlloc");
    return qbr::guarded(err, [&] {
        return distill(err, object, mode, keyNumberFlag, text, textLength, distilled, count, capacity);
    });
}

int CorxFPESpecifiedReformat(ZkLibCtx *ctx, ZkFPEObject *object, std::uint32_t /*flags*/, unsigned char fill,
                             const unsigned char *distilled, std::uint32_t count, unsigned char *output,
                             std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, qbr::isFPEObject(object) ? object : nullptr, kSource, "CorxFPESpecifiedReformat");
    return qbr::guarded(err, [&] {
        return reformat(err, object, fill, distilled, count, output, outputSize, outputLength);
    });
}

extern "C" ZK_EXPORT int ZkFPEImplSpecifiedFormat(ZkFPEObject **object, void *info, ZkU32 selector) {
    return installEntry("ZkFPEImplSpecifiedFormat", object, info, selector).run([&](ErrorSite &err) {
        return installFromCallerText(err, *object, patternOf(info));
    });
}
