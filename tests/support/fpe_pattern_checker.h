// fpe_pattern_checker.h - an independent check that a protected text keeps
// the layout that a specified-format pattern gives its clear text.
//
// Written from the description of the pattern alone, without the library's
// code, so that a fault shared by the format code and its own tests still
// shows.  Texts are UTF-8 bytes as the format sees them.
//
// Pattern characters, one per text character:
//   D  protected, a digit-class character      U  protected, a capital letter
//   L  protected, a small letter               C  protected, any letter
//   A  protected, a digit or a letter          ?  any printable character, passed through
//   /x (x one of / ? A C D L U) the literal x  any other printable character: itself
// The digit class holds '0'-'9' and [ \ ] ^ _ { | } ~; only a digit or a
// letter can be protected, and protection keeps each character in its own
// kind (a digit stays a digit, a capital a capital, a small letter small).
//
//     EXPECT_EQ(checkPatternFormat("DDD-DD-DDDD", "123-45-6789", "804-71-2290"), "");
//
// checkPatternFormat returns an empty string when the pair is sound,
// otherwise a description of the first violation found; checkPatternText
// checks one text against the pattern alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbr::test {

namespace fpe_pattern_detail {

enum : std::uint8_t {
    kDigitBit = 1,
    kUpperBit = 2,
    kLowerBit = 4,
    kOtherBit = 8,   // no class accepts it
    kPassThrough = 255,
};

struct Position {
    bool literal = false;      // a fixed character
    std::uint8_t code = 0;     // class bits, kPassThrough, or the literal character
};

inline std::string show(unsigned char c) {
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    static const char hex[] = "0123456789abcdef";
    return std::string("0x") + hex[c >> 4] + hex[c & 15];
}

inline std::string at(std::size_t i) { return "position " + std::to_string(i) + ": "; }

inline bool printable(unsigned char c) { return c >= 32 && c <= 126; }

inline std::uint8_t classBits(unsigned char c) {
    if (c >= '0' && c <= '9')
        return kDigitBit;
    if (c >= 'A' && c <= 'Z')
        return kUpperBit;
    if (c >= 'a' && c <= 'z')
        return kLowerBit;
    switch (c) {
    case '[': case '\\': case ']': case '^': case '_': case '{': case '|': case '}': case '~':
        return kDigitBit;
    default:
        return kOtherBit;
    }
}

// The kind a protected character keeps: 'd' digit, 'u' capital, 'l' small,
// 0 for anything the cipher cannot take.
inline char kindOf(unsigned char c) {
    if (c >= '0' && c <= '9')
        return 'd';
    if (c >= 'A' && c <= 'Z')
        return 'u';
    if (c >= 'a' && c <= 'z')
        return 'l';
    return 0;
}

inline const char *className(std::uint8_t code) {
    switch (code) {
    case kDigitBit: return "D";
    case kUpperBit: return "U";
    case kLowerBit: return "L";
    case kUpperBit | kLowerBit: return "C";
    default: return "A";
    }
}

// Parses a pattern; false with a reason in *why for a pattern the format
// refuses (non-printable character, dangling or bad escape, fewer than two
// protected positions).
inline bool parsePattern(const std::string &pattern, std::vector<Position> *out, std::string *why) {
    out->clear();
    std::size_t protectedCount = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (!printable(c)) {
            *why = "bad pattern: " + at(i) + show(c) + " is not printable";
            return false;
        }
        Position p;
        if (c == '/') {
            if (i + 1 >= pattern.size()) {
                *why = "bad pattern: ends with '/'";
                return false;
            }
            const unsigned char x = static_cast<unsigned char>(pattern[i + 1]);
            const std::string escapable = "/?ACDLU";
            if (escapable.find(static_cast<char>(x)) == std::string::npos) {
                *why = "bad pattern: " + at(i) + "'/' before " + show(x);
                return false;
            }
            p.literal = true;
            p.code = x;
            ++i;
        } else if (c == 'D' || c == 'U' || c == 'L' || c == 'C' || c == 'A') {
            p.code = c == 'D' ? kDigitBit
                   : c == 'U' ? kUpperBit
                   : c == 'L' ? kLowerBit
                   : c == 'C' ? (kUpperBit | kLowerBit)
                              : (kDigitBit | kUpperBit | kLowerBit);
            ++protectedCount;
        } else if (c == '?') {
            p.code = kPassThrough;
        } else {
            p.literal = true;
            p.code = c;
        }
        out->push_back(p);
    }
    if (protectedCount < 2) {
        *why = "bad pattern: " + std::to_string(protectedCount) + " protected positions, at least two needed";
        return false;
    }
    return true;
}

inline bool fits(const std::vector<Position> &positions, const std::string &text, const char *what,
                 std::string *why) {
    if (text.size() != positions.size()) {
        *why = std::string(what) + ": length " + std::to_string(text.size()) + ", pattern length " +
               std::to_string(positions.size());
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const Position &p = positions[i];
        if (!printable(c)) {
            *why = std::string(what) + ": " + at(i) + show(c) + " is not printable";
            return false;
        }
        if (p.literal && c != p.code) {
            *why = std::string(what) + ": " + at(i) + show(c) + " where the literal " + show(p.code) + " belongs";
            return false;
        }
        if (!p.literal && p.code != kPassThrough && (classBits(c) & p.code) == 0) {
            *why = std::string(what) + ": " + at(i) + show(c) + " is not of class " + className(p.code);
            return false;
        }
    }
    return true;
}

}  // namespace fpe_pattern_detail

// Checks one text against a pattern alone (what Distill accepts).
inline std::string checkPatternText(const std::string &pattern, const std::string &text) {
    using namespace fpe_pattern_detail;
    std::vector<Position> positions;
    std::string why;
    if (!parsePattern(pattern, &positions, &why) || !fits(positions, text, "text", &why))
        return why;
    return "";
}

// Checks a clear text against the text that protecting it produced.
inline std::string checkPatternFormat(const std::string &pattern, const std::string &clear,
                                      const std::string &prot) {
    using namespace fpe_pattern_detail;
    std::vector<Position> positions;
    std::string why;
    if (!parsePattern(pattern, &positions, &why) || !fits(positions, clear, "clear", &why) ||
        !fits(positions, prot, "protected", &why))
        return why;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const Position &p = positions[i];
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        const unsigned char q = static_cast<unsigned char>(prot[i]);
        if (p.literal || p.code == kPassThrough) {
            if (q != c)
                return "protected: " + at(i) + "passed-through " + show(c) + " became " + show(q);
            continue;
        }
        // A protected position: the cipher takes digits and letters only and
        // keeps each in its own kind.
        if (kindOf(c) == 0)
            return "clear: " + at(i) + show(c) + " passes the class check but cannot be protected";
        if (kindOf(q) != kindOf(c))
            return "protected: " + at(i) + show(c) + " became " + show(q) + ", another kind of character";
    }
    return "";
}

}  // namespace qbr::test
