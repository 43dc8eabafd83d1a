// fpe_format_checker.h - an independent check that a protected text keeps
// the layout of its clear text under one of the FPE object's simple formats:
// letters and numbers, numbers, simple numbers, specified characters and
// specified input/output alphabets.
//
// Written from the formats' descriptions alone, without the library's code,
// so that a fault shared by the library's format code and its own tests still
// shows.  Texts are taken as UTF-8 bytes, as the formats see them after the
// character-set conversion.
//
//     const FpeFormatDesc format = FpeFormatDesc::numbers("-100.00", "100.00");
//     EXPECT_EQ(checkFpeFormat(format, "5.50", "-73.12"), "");
//
// checkFpeFormat returns an empty string when the pair is sound, otherwise a
// description of the first violation found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbr::test {

enum class FpeFormatKind {
    LettersNumbers,        // every ASCII letter and digit, class kept
    Numbers,               // a decimal number within [minimum, maximum]
    SimpleNumbers,         // an unsigned integer within [minimum, maximum]
    SpecifiedCharacters,   // the characters of one alphabet
    SpecifiedInputOutput,  // input alphabet into a larger output alphabet
};

struct FpeFormatDesc {
    FpeFormatKind kind = FpeFormatKind::LettersNumbers;
    std::string minimum;          // numbers formats: bound texts
    std::string maximum;
    std::string alphabet;         // specified formats: (input) alphabet, range notation
    std::string outputAlphabet;   // specified input/output: output alphabet, range notation
    std::uint32_t mode = 1;       // specified formats: 1 fixed length, 2 variable length
    std::uint32_t minLength = 0;  // specified characters, mode 2 with lengths
    std::uint32_t maxLength = 0;

    static FpeFormatDesc lettersNumbers() { return FpeFormatDesc{}; }
    static FpeFormatDesc numbers(std::string minimum, std::string maximum) {
        FpeFormatDesc d;
        d.kind = FpeFormatKind::Numbers;
        d.minimum = std::move(minimum);
        d.maximum = std::move(maximum);
        return d;
    }
    static FpeFormatDesc simpleNumbers(std::string minimum, std::string maximum) {
        FpeFormatDesc d = numbers(std::move(minimum), std::move(maximum));
        d.kind = FpeFormatKind::SimpleNumbers;
        return d;
    }
    static FpeFormatDesc specifiedCharacters(std::string alphabet, std::uint32_t mode = 1,
                                             std::uint32_t minLength = 0, std::uint32_t maxLength = 0) {
        FpeFormatDesc d;
        d.kind = FpeFormatKind::SpecifiedCharacters;
        d.alphabet = std::move(alphabet);
        d.mode = mode;
        d.minLength = minLength;
        d.maxLength = maxLength;
        return d;
    }
    static FpeFormatDesc specifiedInputOutput(std::string input, std::string output, std::uint32_t mode = 1) {
        FpeFormatDesc d;
        d.kind = FpeFormatKind::SpecifiedInputOutput;
        d.alphabet = std::move(input);
        d.outputAlphabet = std::move(output);
        d.mode = mode;
        return d;
    }
};

namespace fpe_format_detail {

inline std::string show(unsigned char c) {
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    static const char hex[] = "0123456789abcdef";
    return std::string("0x") + hex[c >> 4] + hex[c & 15];
}

inline std::string at(std::size_t i) { return "position " + std::to_string(i) + ": "; }

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
inline bool isLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// ---- alphabets ---------------------------------------------------------------

// Expands the range notation: single characters, x-y for a run (the
// characters after the last one written, up to y; nothing when y is not
// above it), -- for a hyphen.  Returns false with a reason in *why for a
// hyphen at the end, a run without a character before it, or a run whose end
// lies below the last character written on its own (not the end of an
// earlier run: "a-z-a" is "a-z").
inline bool expandAlphabet(const std::string &notation, std::string *out, std::string *why) {
    out->clear();
    const std::size_t n = notation.size();
    unsigned char lastSingle = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(notation[i]);
        if (c != '-') {
            out->push_back(static_cast<char>(c));
            lastSingle = c;
            continue;
        }
        if (i + 1 >= n) {
            *why = "alphabet ends with a hyphen";
            return false;
        }
        const unsigned char next = static_cast<unsigned char>(notation[i + 1]);
        if (next == '-') {  // "--" is the hyphen itself
            out->push_back('-');
            lastSingle = '-';
            ++i;
            continue;
        }
        if (out->empty()) {
            *why = "alphabet starts with a run";
            return false;
        }
        const unsigned char last = static_cast<unsigned char>(out->back());
        if (next < lastSingle) {
            *why = "run ends below its start";
            return false;
        }
        for (unsigned c2 = last + 1u; c2 <= next; ++c2)
            out->push_back(static_cast<char>(c2));
        ++i;
    }
    return true;
}

// An alphabet as a membership table of byte values.
struct Alphabet {
    bool member[256] = {};
    std::size_t size = 0;
    bool has(unsigned char c) const { return member[c]; }
};

inline bool makeAlphabet(const std::string &notation, const char *what, Alphabet *a, std::string *why) {
    std::string chars;
    if (!expandAlphabet(notation, &chars, why)) {
        *why = std::string("bad format: ") + what + ": " + *why;
        return false;
    }
    for (const char ch : chars) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c > 0x7F) {  // alphabets hold ASCII only (DEL, 0x7F, among them)
            *why = std::string("bad format: ") + what + " holds " + show(c) + ", above 0x7F";
            return false;
        }
        if (a->member[c]) {
            *why = std::string("bad format: ") + what + " holds " + show(c) + " twice";
            return false;
        }
        a->member[c] = true;
    }
    a->size = chars.size();
    if (a->size < 2 || a->size > 255) {
        *why = std::string("bad format: ") + what + " has " + std::to_string(a->size) +
               " characters (2 to 255 allowed)";
        return false;
    }
    return true;
}

// ---- signed decimal values -----------------------------------------------------

// A number as its sign and its decimal digits scaled by 10^fraction digits,
// without leading zeros ("" is zero, never negative).
struct Decimal {
    bool negative = false;
    std::string digits;
};

inline Decimal makeDecimal(bool negative, const std::string &rawDigits) {
    Decimal d;
    const std::size_t first = rawDigits.find_first_not_of('0');
    d.digits = first == std::string::npos ? std::string() : rawDigits.substr(first);
    d.negative = negative && !d.digits.empty();
    return d;
}

inline int compareMagnitude(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

inline int compare(const Decimal &a, const Decimal &b) {
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    const int m = compareMagnitude(a.digits, b.digits);
    return a.negative ? -m : m;
}

inline std::string showDecimal(const Decimal &d, std::uint32_t fraction) {
    std::string digits = d.digits;
    if (digits.size() <= fraction)
        digits.insert(0, fraction + 1 - digits.size(), '0');
    if (fraction > 0)
        digits.insert(digits.size() - fraction, ".");
    return (d.negative ? "-" : "") + digits;
}

// A bound of a numbers format: the value, its fraction-digit count and the
// length it claims (sign, digits, grouping separators and decimal point;
// simple numbers count the integer digits only).
struct Bound {
    Decimal value;
    std::uint32_t fraction = 0;
    std::uint32_t length = 0;
};

inline bool parseBound(const std::string &text, bool allowFraction, Bound *bound, std::string *why) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false, started = false, point = false, ended = false;
    std::uint32_t intDigits = 0, fracDigits = 0;
    std::string digits;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (ended) {
            if (c != ' ') {
                *why = "text after a space";
                return false;
            }
            continue;
        }
        if (c == '+' || c == '-') {
            if (started) {
                *why = "sign after the start";
                return false;
            }
            if (c == '-' && !allowFraction) {
                *why = "a sign '-' in a simple-numbers bound";
                return false;
            }
            negative = c == '-';
        } else if (c == ',') {
            if (intDigits == 0 || point) {
                *why = "',' before any digit or after the point";
                return false;
            }
        } else if (c == '.') {
            if (point || !allowFraction) {
                *why = !allowFraction ? "a '.' in a simple-numbers bound" : "second '.'";
                return false;
            }
            point = true;
        } else if (isDigit(c)) {
            digits.push_back(static_cast<char>(c));
            ++(point ? fracDigits : intDigits);
        } else if (c == ' ') {
            ended = true;
        } else {
            *why = "character " + show(c);
            return false;
        }
        started = true;
    }
    if (digits.empty()) {
        *why = "no digit";
        return false;
    }
    bound->value = makeDecimal(negative, digits);
    bound->fraction = fracDigits;
    if (allowFraction) {
        const std::uint32_t groups = intDigits == 0 ? 0 : (intDigits + 2) / 3 - 1;
        bound->length = 1 + intDigits + groups + (fracDigits > 0 ? fracDigits + 1 : 0);
    } else {
        bound->length = intDigits;
    }
    return true;
}

// What the numbers formats read from a clear text: the value and the
// separators the result is written with.
struct NumberStyle {
    Decimal value;
    char decimal = 0;   // decimal separator, 0 for none
    char grouping = 0;  // grouping separator, 0 for none
};

// Reads a clear number as the numbers formats do: leading spaces, one sign,
// digits with ',' and '.' whose roles follow from their order, trailing
// spaces; with f fraction digits there must be a separator with at most f
// digits after it (the rest is filled with zeros).
inline bool readClearNumber(const std::string &text, std::uint32_t fraction, std::uint32_t width,
                            NumberStyle *style, std::string *why) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) {
        *why = "nothing after the sign";
        return false;
    }
    bool digitSeen = false, commaSeen = false, pointSeen = false, trailing = false;
    bool commaDecimal = false, pointDecimal = false, significant = false;
    std::uint32_t count = 0;
    std::string kept;
    for (const std::size_t first = i; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (trailing) {
            if (c != ' ') {
                *why = "text after a space";
                return false;
            }
            continue;
        }
        if (c == ',') {
            if (i == first) {
                commaDecimal = true;
            } else if (pointSeen) {
                commaDecimal = true;
            } else if (commaSeen) {
                if (commaDecimal) {
                    *why = "a second ',' after a decimal ','";
                    return false;
                }
                pointDecimal = true;
            }
            commaSeen = true;
            count = 0;
        } else if (c == '.') {
            if (i == first) {
                pointDecimal = true;
            } else if (commaSeen) {
                pointDecimal = true;
            } else if (pointSeen) {
                if (pointDecimal) {
                    *why = "a second '.' after a decimal '.'";
                    return false;
                }
                commaDecimal = true;
            }
            pointSeen = true;
            count = 0;
        } else if (isDigit(c)) {
            if (kept.size() >= width) {
                *why = "more digits than the format's width";
                return false;
            }
            if (c != '0' || significant) {
                kept.push_back(static_cast<char>(c));
                significant = true;
            }
            digitSeen = true;
            ++count;
        } else if (c == ' ') {
            trailing = true;
        } else {
            *why = "character " + show(c);
            return false;
        }
    }
    if (!digitSeen) {
        *why = "no digit";
        return false;
    }
    if (commaDecimal && pointDecimal) {
        *why = "both ',' and '.' act as the decimal separator";
        return false;
    }
    std::uint32_t fractionRead = 0;
    if (fraction > 0) {
        if (!commaSeen && !pointSeen) {
            *why = "no decimal separator";
            return false;
        }
        if (count > fraction) {
            *why = "more fraction digits than the format has";
            return false;
        }
        fractionRead = count;
        if (commaDecimal) {
            style->decimal = ',';
            style->grouping = pointSeen ? '.' : 0;
        } else if (pointDecimal) {
            style->decimal = '.';
            style->grouping = commaSeen ? ',' : 0;
        } else {
            style->decimal = commaSeen ? ',' : '.';
            style->grouping = 0;
        }
    } else {
        style->decimal = 0;
        style->grouping = commaSeen ? ',' : (pointSeen ? '.' : 0);
    }
    // The value scaled by 10^fraction: the digits without leading zeros,
    // then zeros for the fraction digits the text left out.
    kept.append(fraction - fractionRead, '0');
    style->value = makeDecimal(negative, kept);
    return true;
}

// The text the numbers formats write for a value in a style.
inline std::string writeNumber(const Decimal &value, std::uint32_t fraction, char decimal, char grouping) {
    std::string digits = value.digits;
    if (digits.size() < fraction)
        digits.insert(0, fraction - digits.size(), '0');
    std::string integer = digits.substr(0, digits.size() - fraction);
    const std::string frac = digits.substr(digits.size() - fraction);
    if (integer.empty() && fraction == 0)
        integer = "0";
    std::string grouped;
    for (std::size_t k = 0; k < integer.size(); ++k) {
        if (grouping != 0 && k > 0 && (integer.size() - k) % 3 == 0)
            grouped.push_back(grouping);
        grouped.push_back(integer[k]);
    }
    std::string out = value.negative ? "-" : "";
    out += grouped;
    if (fraction > 0) {
        out.push_back(decimal);
        out += frac;
    }
    return out;
}

// Reads a protected number loosely (sign, digits, the style's separators)
// so that its value can be compared; its exact layout is checked afterwards.
inline bool readProtectedNumber(const std::string &text, std::uint32_t fraction, char decimal,
                                char grouping, Decimal *value, std::uint32_t *digitCount, std::string *why) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    std::string digits;
    bool inFraction = false;
    std::uint32_t fracDigits = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isDigit(c)) {
            digits.push_back(static_cast<char>(c));
            fracDigits += inFraction ? 1 : 0;
        } else if (fraction > 0 && c == static_cast<unsigned char>(decimal) && !inFraction) {
            inFraction = true;
        } else if (grouping != 0 && c == static_cast<unsigned char>(grouping) && !inFraction) {
            continue;
        } else {
            *why = at(i) + "unexpected character " + show(c);
            return false;
        }
    }
    if (digits.empty()) {
        *why = "no digit";
        return false;
    }
    if (fraction > 0 && (!inFraction || fracDigits != fraction)) {
        *why = "expected " + std::to_string(fraction) + " digits after the decimal separator " +
               show(static_cast<unsigned char>(decimal));
        return false;
    }
    *value = makeDecimal(negative, digits);
    *digitCount = static_cast<std::uint32_t>(digits.size());
    return true;
}

inline std::string checkNumbers(const FpeFormatDesc &format, const std::string &clear, const std::string &prot) {
    const bool simple = format.kind == FpeFormatKind::SimpleNumbers;
    Bound low, high;
    std::string why;
    if (!parseBound(format.minimum, !simple, &low, &why))
        return "bad format: minimum \"" + format.minimum + "\": " + why;
    if (!parseBound(format.maximum, !simple, &high, &why))
        return "bad format: maximum \"" + format.maximum + "\": " + why;
    if (low.fraction != high.fraction)
        return "bad format: the bounds have different fraction-digit counts";
    if (compare(low.value, high.value) >= 0)
        return "bad format: the maximum does not exceed the minimum";
    const std::uint32_t fraction = low.fraction;
    const std::uint32_t width = std::max(low.length, high.length);

    NumberStyle style;
    if (!readClearNumber(clear, fraction, width, &style, &why))
        return "clear text \"" + clear + "\" is not a number of the format: " + why;
    if (compare(style.value, low.value) < 0 || compare(style.value, high.value) > 0)
        return "clear value " + showDecimal(style.value, fraction) + " lies outside [" + format.minimum + ", " +
               format.maximum + "]";

    Decimal value;
    std::uint32_t digitCount = 0;
    if (!readProtectedNumber(prot, fraction, style.decimal, style.grouping, &value, &digitCount, &why))
        return "protected text \"" + prot + "\" is not a number in the clear text's style: " + why;
    const std::string expected = writeNumber(value, fraction, style.decimal, style.grouping);
    if (expected != prot)
        return "protected text \"" + prot + "\" is not laid out as the format writes its value: expected \"" +
               expected + "\"";
    if (compare(value, low.value) < 0 || compare(value, high.value) > 0)
        return "protected value " + showDecimal(value, fraction) + " lies outside [" + format.minimum + ", " +
               format.maximum + "]";
    // Numbers: the whole text fits the width the bounds claim.  Simple
    // numbers count digits only (a sign or separators may add to it).
    if (simple ? digitCount > width : prot.size() > width)
        return "protected text \"" + prot + "\" is longer than the format's width " + std::to_string(width);
    return std::string();
}

// ---- character formats -------------------------------------------------------------

inline std::string sameLength(const std::string &clear, const std::string &prot) {
    if (clear.size() == prot.size())
        return std::string();
    return "length changed from " + std::to_string(clear.size()) + " to " + std::to_string(prot.size());
}

inline std::string checkLettersNumbers(const std::string &clear, const std::string &prot) {
    std::string v = sameLength(clear, prot);
    if (!v.empty())
        return v;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        const unsigned char p = static_cast<unsigned char>(prot[i]);
        const char *cls = isDigit(c) ? "digit" : isUpper(c) ? "upper-case letter" : isLower(c) ? "lower-case letter"
                                                                                               : nullptr;
        if (cls == nullptr) {
            if (p != c)
                return at(i) + "unprotected " + show(c) + " became " + show(p);
            continue;
        }
        const bool kept = isDigit(c) ? isDigit(p) : isUpper(c) ? isUpper(p) : isLower(p);
        if (!kept)
            return at(i) + std::string(cls) + " " + show(c) + " became " + show(p);
    }
    return std::string();
}

inline std::string checkSpecifiedCharacters(const FpeFormatDesc &format, const std::string &clear,
                                            const std::string &prot) {
    Alphabet alpha;
    std::string why;
    if (!makeAlphabet(format.alphabet, "alphabet", &alpha, &why))
        return why;
    if (format.mode != 1 && format.mode != 2)
        return "bad format: mode " + std::to_string(format.mode);
    const bool variable = format.minLength != 0;
    if (variable && (format.mode != 2 || format.minLength < 2 || format.maxLength < format.minLength))
        return "bad format: lengths " + std::to_string(format.minLength) + ".." + std::to_string(format.maxLength);
    if (!variable && format.maxLength != 0)
        return "bad format: a maximum length without a minimum";

    if (format.mode == 2) {
        // the whole text is one value: every character from the alphabet
        for (std::size_t i = 0; i < clear.size(); ++i)
            if (!alpha.has(static_cast<unsigned char>(clear[i])))
                return "clear text: " + at(i) + show(static_cast<unsigned char>(clear[i])) + " is not in the alphabet";
        for (std::size_t i = 0; i < prot.size(); ++i)
            if (!alpha.has(static_cast<unsigned char>(prot[i])))
                return at(i) + "protected " + show(static_cast<unsigned char>(prot[i])) + " is not in the alphabet";
        if (variable) {
            for (const std::string *t : {&clear, &prot})
                if (t->size() < format.minLength || t->size() > format.maxLength)
                    return std::string(t == &clear ? "clear" : "protected") + " length " + std::to_string(t->size()) +
                           " outside " + std::to_string(format.minLength) + ".." + std::to_string(format.maxLength);
            return std::string();
        }
        return sameLength(clear, prot);
    }

    std::string v = sameLength(clear, prot);
    if (!v.empty())
        return v;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        const unsigned char p = static_cast<unsigned char>(prot[i]);
        if (alpha.has(c)) {
            if (!alpha.has(p))
                return at(i) + show(c) + " became " + show(p) + ", which is not in the alphabet";
        } else if (p != c) {
            return at(i) + "unprotected " + show(c) + " became " + show(p);
        }
    }
    return std::string();
}

inline std::string checkSpecifiedInputOutput(const FpeFormatDesc &format, const std::string &clear,
                                             const std::string &prot) {
    Alphabet in, out;
    std::string why;
    if (!makeAlphabet(format.alphabet, "input alphabet", &in, &why) ||
        !makeAlphabet(format.outputAlphabet, "output alphabet", &out, &why))
        return why;
    if (format.mode != 1 && format.mode != 2)
        return "bad format: mode " + std::to_string(format.mode);
    if (format.minLength != 0 || format.maxLength != 0)
        return "bad format: specified input/output takes no lengths";
    Alphabet extra;
    for (unsigned c = 0; c < 256; ++c)
        if (out.member[c] && !in.member[c]) {
            extra.member[c] = true;
            ++extra.size;
        }
    if (out.size < in.size || extra.size < 2)
        return "bad format: the output alphabet must be at least as large as the input alphabet and add two "
               "characters or more";
    if (out.size == in.size && extra.size != out.size)
        return "bad format: alphabets of equal size share a character";

    std::string v = sameLength(clear, prot);
    if (!v.empty())
        return v;
    std::size_t last = clear.size();  // the last protected position
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        if (in.has(c))
            last = i;
        else if (format.mode == 2 || out.has(c))
            return "clear text: " + at(i) + show(c) +
                   (format.mode == 2 ? " is not in the input alphabet" : " belongs to the output alphabet");
    }
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        const unsigned char p = static_cast<unsigned char>(prot[i]);
        if (!in.has(c)) {
            if (p != c)
                return at(i) + "unprotected " + show(c) + " became " + show(p);
        } else if (i == last) {
            if (!extra.has(p))
                return at(i) + "the last protected character " + show(p) +
                       " is not one of the output alphabet's extra characters";
        } else if (!out.has(p)) {
            return at(i) + show(c) + " became " + show(p) + ", which is not in the output alphabet";
        }
    }
    return std::string();
}

} // namespace fpe_format_detail

// The first violation of the format by the pair (clear, protected), or an
// empty string when there is none.  A format that the FPE object would refuse
// and a clear text that it could not protect are reported as violations too.
inline std::string checkFpeFormat(const FpeFormatDesc &format, const std::string &clear, const std::string &prot) {
    namespace d = fpe_format_detail;
    switch (format.kind) {
    case FpeFormatKind::LettersNumbers:
        return d::checkLettersNumbers(clear, prot);
    case FpeFormatKind::Numbers:
    case FpeFormatKind::SimpleNumbers:
        return d::checkNumbers(format, clear, prot);
    case FpeFormatKind::SpecifiedCharacters:
        return d::checkSpecifiedCharacters(format, clear, prot);
    case FpeFormatKind::SpecifiedInputOutput:
        return d::checkSpecifiedInputOutput(format, clear, prot);
    }
    return "unknown format kind";
}

} // namespace qbr::test
