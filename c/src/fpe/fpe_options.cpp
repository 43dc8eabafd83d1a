// fpe_options.cpp - a Lumo format number and its options to a toolkit FPE
// object.
//
// Options are "name=value" texts.  Names are matched without regard to
// case against the keywords of the format, converted into the context's
// character set; values keep their case.  Each format takes a fixed set of
// keywords and a limited count of options: a name that is no keyword of the
// format is refused (QJ_ERROR_INVALID_PARAMS) rather than ignored, since
// ignoring it would change the format and so every value stored under it.
// A keyword given twice keeps its later value.
#include <cstring>
#include <vector>

#include "c/src/errors/qj_header_view.h"
#include "c/src/fpe/fpe_format.h"
#include "c/src/fpe/fpe_options_ranges.h"
#include "c/src/fpe/fpe_options_scratch.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_utils.h"

namespace {

using qx::fpe::Scratch;

// Turns the option texts of one call into a toolkit FPE object, plus the extras the caller needs
// later. Control runs in a fixed order: the entry point splits the texts, matches their names to
// keywords, lets readFormat fill the info struct of the requested format, and then makes the
// object. Letters-and-numbers is built directly, before that path starts. The steps share a
// Reading, whose strings live in one Scratch, so names, values and generated bounds stay valid
// until the toolkit call has returned. A step that fails returns a non-zero status, which ends the
// call.
constexpr const char kSource[] = "c/src/fpe/fpe_options";
constexpr const char kNoEquals[] = "Failed to find \"=\" sign when parsing name/value pairs.";
constexpr const char kCount[] = "Incorrect number of name/value pairs associated with specified format.";
constexpr const char kNumberCount[] = "Expected both min and max to be specified for a numeric format.";
constexpr const char kNoLength[] = "Failed to determine the length of a string.";
constexpr const char kLengthsPaired[] = "Min and max, if specified, must both be specified.";
constexpr const char kNotKeyword[] = "Option name is not a keyword of the format.";

// The values index both kKeywordText and Reading::keywords, so a new keyword goes at the same
// position in the enum and in the text table. kKeywordCount must stay last: it sizes the arrays
// and also marks an option whose name matched nothing.
enum Keyword {
    kFormat, kMin, kMax, kIgnoreFirst, kRecomputeChecksum, kMaskIdentity, kFirstFiveOnly, kMinYear, kMaxYear,
    kCharList, kInCharList, kOutCharList, kMinCharLen, kMaxCharLen, kDigits, kSign, kBytes, kFormatName, kAuto,
    kKeywordCount
};

// Written in lower case because option names are lowered before they are compared. "auto" is here
// to be converted with the rest, but it is a value of "formatname" and not an option name.
constexpr const char *kKeywordText[kKeywordCount] = {
    "format",  "min",      "max",        "ignorefirst", "recomputechecksum", "maskidentity", "firstfiveonly",
    "minyear", "maxyear",  "charlist",   "incharlist",  "outcharlist",       "mincharlen",   "maxcharlen",
    "digits",  "sign",     "bytes",      "formatname",  "auto"};

struct Option {
    // Both pointers refer to blocks owned by the Scratch, so an Option can be copied freely but
    // must not outlive it.
    const char *lowerName;
    const char *value;
    int keyword; // kKeywordCount when the name is no keyword at all
};

// Everything one call reads and keeps until the toolkit object is made.
struct Reading {
    QjLibCtx *ctx;
    const qbr::ErrorSite &err;
    Scratch &scratch;
    std::vector<Option> options;
    // Empty until matchKeywords has run; readFormat reads the kAuto entry directly, so it depends
    // on that order.
    const char *keywords[kKeywordCount] = {};
};

// Splits each option at its first "=" and lower-cases the name.
int splitOptions(Reading &r, ZkU32 count, const char *const *texts) {
    // The texts are in the context's character set, so the sign to search for comes from the
    // context and not from a literal.
    const char equals = static_cast<char>(QxintGetCharNumber(r.ctx, 5));
    r.options.reserve(count);
    for (ZkU32 i = 0; i < count; ++i) {
        const char *text = texts[i];
        const char *sign = text != nullptr ? std::strchr(text, equals) : nullptr;
        // A NULL text is reported like one without a sign. The zero test matters because strchr
        // finds the terminator when asked for '\0', and sign + 1 would then point past the end of
        // the text.
        if (sign == nullptr || equals == '\0')
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kNoEquals);
        char *lower = nullptr;
        char *value = nullptr;
        if (int status = r.scratch.copy(text, static_cast<std::size_t>(sign - text), &lower); status != 0)
            return r.err.pass(status, __LINE__);
        // The cast to unsigned char keeps bytes of 0x80 and above from reaching the conversion as
        // negative numbers.
        for (char *c = lower; *c != '\0'; ++c)
            *c = static_cast<char>(QxToLowerCase(r.ctx, static_cast<unsigned char>(*c)));
        // Everything after the first sign belongs to the value, so "formatname=a=b" yields "a=b".
        // With nothing after the sign the value is an empty string, not NULL, and so still counts
        // as given.
        if (int status = r.scratch.copy(sign + 1, std::strlen(sign + 1), &value); status != 0)
            return r.err.pass(status, __LINE__);
        r.options.push_back(Option{lower, value, kKeywordCount});
    }
    return 0;
}

// The keywords in the context's character set; each option learns its
// keyword.
int matchKeywords(Reading &r) {
    for (int k = 0; k < kKeywordCount; ++k) {
        // The slot is an element of a vector that may move when the next slot is added. The
        // converted text is therefore copied out of *place within the same pass, and the place
        // itself is not kept.
        char **place = r.scratch.slot();
        ZkU32 length = 0;
        if (int status = QxConvertStringUTF8(r.ctx, 1, kKeywordText[k], place, &length); status != 0)
            return r.err.pass(status, __LINE__);
        r.keywords[k] = *place;
    }
    // The inner loop stops at the first match. An option that matches nothing keeps kKeywordCount
    // and raises no error here, because which names are acceptable depends on the format.
    for (Option &o : r.options)
        for (int k = 0; k < kKeywordCount && o.keyword == kKeywordCount; ++k)
            if (k != kAuto && std::strcmp(o.lowerName, r.keywords[k]) == 0)
                o.keyword = k;
    return 0;
}

// Both limits are inclusive. Options are counted as given, repeats included, so "min", "min",
// "max" counts as three and is refused by a format that takes exactly two.
bool countOutside(const Reading &r, std::size_t least, std::size_t most) {
    return r.options.size() < least || r.options.size() > most;
}

// Every option must name one of the format's keywords.
int onlyKeywords(const Reading &r, std::initializer_list<int> allowed) {
    // An unmatched option carries kKeywordCount, which is in none of the allowed lists, so unknown
    // names and keywords of another format are refused by the same test.
    for (const Option &o : r.options) {
        bool found = false;
        for (int k : allowed)
            found = found || o.keyword == k;
        if (!found)
            return r.err.raise(QJ_ERROR_INVALID_PARAMS, __LINE__, kNotKeyword);
    }
    return 0;
}

// Conversion errors are recorded with the line of this helper, not that of the caller; callers
// just test the result and return it.
int readUnsigned(const Reading &r, const Option &o, ZkU32 *value) {
    return r.err.pass(QxStringToUnsignedInt(r.ctx, o.value, value), __LINE__);
}

int readInt(const Reading &r, const Option &o, int *value) {
    return r.err.pass(QxStringToInt(r.ctx, o.value, value), __LINE__);
}

// The value of keyword, the last one given; NULL when absent.
const char *valueOf(const Reading &r, int keyword) {
    // The scan runs to the end instead of stopping at the first hit, which is what makes the later
    // value win: "min=1" followed by "min=5" gives "5".
    const char *value = nullptr;
    for (const Option &o : r.options)
        if (o.keyword == keyword)
            value = o.value;
    return value;
}

// "mincharlen" and "maxcharlen" of the alphabet formats: both 0 or both set.
int readLengths(const Reading &r, ZkU32 *mode, ZkU32 *minimum, ZkU32 *maximum) {
    *minimum = 0;
    *maximum = 0;
    // Zero stands for "not given", so an explicit "mincharlen=0" equals leaving it out. With
    // "mincharlen=4" alone the minimum is 4 and the maximum 0, and the pair is refused; 4 and 9
    // select the variable-length mode.
    for (const Option &o : r.options) {
        if (o.keyword == kMinCharLen || o.keyword == kMaxCharLen)
            if (int status = readUnsigned(r, o, o.keyword == kMinCharLen ? minimum : maximum); status != 0)
                return status;
    }
    if ((*minimum == 0) != (*maximum == 0))
        return r.err.raise(QJ_ERROR_INVALID_INPUT, __LINE__, kLengthsPaired);
    *mode = *minimum == 0 ? ZK_FPE_SPEC_FIXED_LENGTH : ZK_FPE_SPEC_VARIABLE_LENGTH;
    return 0;
}

// The min / max / digits / bytes / sign options of the packed and integer
// formats.
int readRangeOptions(const Reading &r, qx::fpe::RangeOptions *range) {
    for (const Option &o : r.options) {
        // Bounds are checked but kept as text, since the numbers format takes text and a bound may
        // be too large for an int.
        if (o.keyword == kMin || o.keyword == kMax) {
            const char *why = nullptr;
            // Any keyword other than the bounds, "digits" and "sign" is stored as bytes, so
            // onlyKeywords must have run first.
            if (int status = QxCheckInteger(o.value, &why); status != 0)
                return r.err.raise(status, __LINE__, why);
            (o.keyword == kMin ? range->minimum : range->maximum) = o.value;
        } else if (int status = readInt(r, o, o.keyword == kDigits ? &range->digits
                                                 : o.keyword == kSign ? &range->sign
                                                                      : &range->bytes);
                   status != 0) {
            return status;
        }
    }
    return 0;
}

// What the format reading decides: the implementation and its info.
struct Built {
    // Stays NULL when the format is not one readFormat knows; the entry point then makes no
    // object.
    ZkFPEImpl impl = nullptr;
    // Points at one of the members below, in this same struct. A copied or moved Built would still
    // point into the old one, so it is filled in place and kept until the object is made.
    void *info = nullptr;
    ZkFPESpecifiedFormatInfo pattern{};
    ZkFPENumbersInfo numbers{};
    ZkFPECreditCardsInfo card{};
    ZkFPESocialSecurityNumbersInfo ssn{};
    ZkFPEDateInfo date{};
    ZkFPESpecifiedCharactersInfo chars{};
    ZkFPESpecifiedInputOutputInfo io{};
    ZkFPECustomFormatInfo custom{};
};

int readFormat(Reading &r, ZkU32 format, void *charset, Built &b, QxFPEFormatExtras *extras) {
    switch (format) {
    case QX_FPE_FORMAT_SPECIFIEDFORMAT:
        if (countOutside(r, 1, 1))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kFormat}); status != 0)
            return status;
        b.pattern.pattern = valueOf(r, kFormat);
        b.impl = ZkFPEImplSpecifiedFormat;
        b.info = &b.pattern;
        return 0;

    case QX_FPE_FORMAT_NUMBER:
        if (countOutside(r, 2, 2))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kNumberCount);
        if (int status = onlyKeywords(r, {kMin, kMax}); status != 0)
            return status;
        b.numbers.minimum = valueOf(r, kMin);
        b.numbers.maximum = valueOf(r, kMax);
        // Two options pass the count even when both are "min"; the maximum is then still NULL,
        // which is caught here.
        if (b.numbers.minimum == nullptr || b.numbers.maximum == nullptr) // one given twice
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kNumberCount);
        b.impl = ZkFPEImplNumbers;
        b.info = &b.numbers;
        return 0;

    case QX_FPE_FORMAT_CC:
        if (countOutside(r, 0, 2))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kIgnoreFirst, kRecomputeChecksum}); status != 0)
            return status;
        b.card = ZkFPECreditCardsInfo{0, 0, 9};
        // Options apply in the order given, so "recomputechecksum=1" followed by
        // "recomputechecksum=0" ends with flags at 9.
        for (const Option &o : r.options) {
            ZkU32 value = 0;
            if (int status = readUnsigned(r, o, &value); status != 0)
                return status;
            if (o.keyword == kIgnoreFirst)
                b.card.retainLeading = value;
            else
                b.card.flags = value != 0 ? 10 : 9;
        }
        b.impl = ZkFPEImplCreditCardsEx;
        b.info = &b.card;
        return 0;

    case QX_FPE_FORMAT_SSN:
        if (countOutside(r, 0, 2))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kMaskIdentity, kFirstFiveOnly}); status != 0)
            return status;
        b.ssn.flags = ZK_FPE_SSN_MODE_ALL;
        for (const Option &o : r.options) {
            if (o.keyword == kMaskIdentity) {
                // The mask goes to the caller through extras and outlives the Scratch, so it needs
                // a block of its own. The copy is made before the old one is freed: if it fails,
                // extras still holds a valid pointer for the entry point to release.
                char *copy = nullptr;
                if (int status = qj_Strdup(r.ctx, &copy, o.value); status != 0)
                    return r.err.pass(status, __LINE__);
                qj_Free(r.ctx, extras->maskIdentity); // a later value replaces the earlier
                extras->maskIdentity = copy;
                continue;
            }
            ZkU32 value = 0;
            if (int status = readUnsigned(r, o, &value); status != 0)
                return status;
            b.ssn.flags = value != 0 ? ZK_FPE_SSN_MODE_KEEP_LAST4 : ZK_FPE_SSN_MODE_ALL;
            extras->ssnFirstFiveOnly = value != 0 ? 1 : 0;
        }
        b.impl = ZkFPEImplSocialSecurityNumbers;
        b.info = &b.ssn;
        return 0;

    case QX_FPE_FORMAT_DATE: {
        if (countOutside(r, 2, 2))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kMinYear, kMaxYear}); status != 0)
            return status;
        // The years are numbers, so a zero could not tell a missing option from one given as 0.
        // The flags record what was seen, and "minyear" given twice leaves the second one false.
        bool seen[2] = {false, false};
        for (const Option &o : r.options) {
            if (int status = readUnsigned(r, o, o.keyword == kMinYear ? &b.date.startYear : &b.date.endYear);
                status != 0)
                return status;
            seen[o.keyword == kMinYear ? 0 : 1] = true;
        }
        if (!seen[0] || !seen[1]) // one given twice
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        b.impl = ZkFPEImplDate;
        b.info = &b.date;
        return 0;
    }

    case QX_FPE_FORMAT_SPECIFIEDCHARS:
        if (countOutside(r, 0, 3))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kMinCharLen, kMaxCharLen, kCharList}); status != 0)
            return status;
        if (int status = readLengths(r, &b.chars.mode, &b.chars.minimumLength, &b.chars.maximumLength);
            status != 0)
            return status;
        // "charlist" is not required here; without it the alphabet goes to the toolkit as NULL.
        b.chars.alphabet = valueOf(r, kCharList);
        b.chars.characterSet = charset;
        b.impl = ZkFPEImplSpecifiedCharacters;
        b.info = &b.chars;
        return 0;

    case QX_FPE_FORMAT_SPECIFIEDIO:
        if (countOutside(r, 2, 4))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        if (int status = onlyKeywords(r, {kMinCharLen, kMaxCharLen, kInCharList, kOutCharList}); status != 0)
            return status;
        if (int status = readLengths(r, &b.io.mode, &b.io.minimumLength, &b.io.maximumLength); status != 0)
            return status;
        b.io.inputAlphabet = valueOf(r, kInCharList);
        b.io.outputAlphabet = valueOf(r, kOutCharList);
        b.io.characterSet = charset;
        b.impl = ZkFPEImplSpecifiedInputOutput;
        b.info = &b.io;
        return 0;

    case QX_FPE_FORMAT_PACKED:
    case QX_FPE_FORMAT_INTEGER: {
        if (countOutside(r, 0, 4))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        const bool packed = format == QX_FPE_FORMAT_PACKED;
        // The two formats differ in one keyword: packed is sized by "digits", integer by "bytes".
        if (int status = packed ? onlyKeywords(r, {kMin, kMax, kDigits, kSign})
                                : onlyKeywords(r, {kMin, kMax, kBytes, kSign});
            status != 0)
            return status;
        qx::fpe::RangeOptions range;
        if (int status = readRangeOptions(r, &range); status != 0)
            return status;
        // Stored as read, so options left out reach the caller as -1 for digits and sign and 0 for
        // bytes. The bounds code treats just sign 0 as unsigned, so a missing "sign" means signed.
        extras->digits = range.digits;
        extras->sign = range.sign;
        extras->bytes = range.bytes;
        const char *minimum = nullptr;
        const char *maximum = nullptr;
        // With "digits=3" alone a packed format gets "-999" to "999", and "sign=0" makes the
        // minimum "0". With "bytes=2" an integer format gets -32768 to 32767, or 0 to 65535 with
        // "sign=0".
        if (int status = packed ? qx::fpe::packedBounds(r.err, r.ctx, r.scratch, range, &minimum, &maximum)
                                : qx::fpe::integerBounds(r.err, r.ctx, r.scratch, range, &minimum, &maximum);
            status != 0)
            return status;
        b.numbers.minimum = minimum;
        b.numbers.maximum = maximum;
        b.impl = ZkFPEImplNumbers;
        b.info = &b.numbers;
        return 0;
    }

    case QX_FPE_FORMAT_CUSTOM: {
        if (countOutside(r, 1, 1))
            return r.err.raise(QJ_ERROR_GENERAL, __LINE__, kCount);
        // Without "formatname" there is no name to measure.
        const char *name = valueOf(r, kFormatName);
        if (name == nullptr)
            return r.err.raise(QJ_ERROR_NULL_ARG, __LINE__, kNoLength);
        // The keyword is already lower case, so only the name is lowered, byte by byte: "AUTO" and
        // "Auto" both match. Checking both lengths first keeps the loop within the two strings.
        const char *autoName = r.keywords[kAuto];
        bool isAuto = std::strlen(name) == 4 && std::strlen(autoName) == 4;
        for (int i = 0; isAuto && i < 4; ++i)
            isAuto = QxToLowerCase(r.ctx, static_cast<unsigned char>(name[i])) ==
                     static_cast<unsigned char>(autoName[i]);
        // info stays NULL, as this implementation is given none, and the custom type in extras
        // keeps its initial value.
        if (isAuto) {
            b.impl = ZkFPEImplLettersNumbers;
            return 0;
        }
        b.custom = ZkFPECustomFormatInfo{QX_FPE_CUSTOM_TYPE_NONE, name, nullptr};
        b.impl = ZkFPEImplCustomFormat;
        b.info = &b.custom;
        return 0;
    }

    default:
        // This is a success, not an error: the call returns 0 and leaves *fpeObject untouched, so
        // a caller has to set it beforehand to tell the two outcomes apart.
        return 0; // no format: nothing is built
    }
}

} // namespace

// On success the caller owns the object and extras->maskIdentity, which comes from the context's
// memory. Any mask already in *extras is overwritten without being freed, so it must be released
// before the call. When a required argument is NULL, *extras is not touched.
extern "C" ZK_EXPORT int QxintCreateFPEObject(QjLibCtx *ctx, void *charsetDescriptor, ZkU32 format,
                                              ZkU32 optionCount, const char *const *options,
                                              ZkFPEObject **fpeObject, QxFPEFormatExtras *extras) {
    ZkLibCtx *zk = qj::toolkitOf(ctx);
    const qbr::ErrorSite err(zk, nullptr, kSource, "QxintCreateFPEObject");
    if (ctx == nullptr || fpeObject == nullptr || extras == nullptr || (options == nullptr && optionCount != 0))
        return err.raise(QJ_ERROR_NULL_ARG, __LINE__);
    *extras = QxFPEFormatExtras{0, nullptr, -1, -1, 0, QX_FPE_CUSTOM_TYPE_NONE};
    const int status = qbr::guarded(err, [&] {
        if (format == QX_FPE_FORMAT_LETTERSNUMBERS) {
            ZkFPEObject *made = nullptr;
            if (int s = ZkCreateFPEObject(zk, ZkFPEImplLettersNumbers, nullptr, &made); s != 0)
                return err.pass(s, __LINE__);
            *fpeObject = made;
            return 0;
        }
        // Declared before the Reading and the Built that point into it, so it is destroyed after
        // them, once the toolkit call is over.
        Scratch scratch(ctx);
        Reading r{ctx, err, scratch, {}};
        if (int s = splitOptions(r, optionCount, options); s != 0)
            return s;
        if (int s = matchKeywords(r); s != 0)
            return s;
        Built built;
        if (int s = readFormat(r, format, charsetDescriptor, built, extras); s != 0)
            return s;
        if (built.impl == nullptr)
            return 0;
        ZkFPEObject *made = nullptr;
        if (int s = ZkCreateFPEObject(zk, built.impl, built.info, &made); s != 0)
            return err.pass(s, __LINE__);
        // Read after the object is made, from the same struct the toolkit was handed, so a type
        // set during that call reaches the caller.
        if (built.impl == ZkFPEImplCustomFormat)
            extras->customType = built.custom.formatType;
        *fpeObject = made;
        return 0;
    });
    // A later step can fail after the mask was copied, for example a bad "firstfiveonly" value or
    // the toolkit call. Freeing and clearing it here means a failed call leaves the caller no mask
    // to release.
    if (status != 0) {
        qj_Free(ctx, extras->maskIdentity);
        extras->maskIdentity = nullptr;
    }
    return status;
}
