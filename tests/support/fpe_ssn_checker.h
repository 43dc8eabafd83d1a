// fpe_ssn_checker.h - an independent check that a protected social-security
// number keeps the layout of its clear number.
//
// Written from the description of the social-security format alone, without
// the library's code, so that a fault shared by the format code and its own
// tests still shows.  Texts are UTF-8 bytes as the format sees them.
//
// What the format promises, and what is checked here:
//   - the clear number holds exactly nine digits and no capital letter; every
//     other character is a separator;
//   - the protected text has the same length and every separator stays at
//     its place;
//   - the nine digit places hold digits (digit output) or capital letters
//     (letter output); with a key number embedded in digit output the last
//     protected character is a capital letter and the others are digits or
//     capital letters;
//   - in mode 5 (one identity, last four kept) only the first five digits
//     are protected: the last four stay as they were;
//   - mode 4 access (outer layer only) shows xxx-xx-1234: the first five
//     digit places read 'x' and the last four are the clear digits.
//
//     SsnFormatDesc d;  d.mode = 5;
//     EXPECT_EQ(checkSsnFormat(d, "123-45-6789", "804-71-6789"), "");
//
// Each check returns an empty string when the pair is sound, otherwise a
// description of the first violation found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbr::test {

struct SsnFormatDesc {
    std::uint32_t mode = 9;          // 9 all nine digits, 5 last four kept, 4 outer layer only
    bool letterOutput = false;       // protected digits written as A-Z
    bool keyNumberEmbedded = false;  // the protected text carries a key number
};

namespace fpe_ssn_detail {

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

inline std::string show(unsigned char c) {
    if (c >= 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    static const char hex[] = "0123456789abcdef";
    return std::string("0x") + hex[c >> 4] + hex[c & 15];
}

inline std::string at(std::size_t i) { return "position " + std::to_string(i) + ": "; }

// The places of the nine digits of a clear number, or a reason in *why.
inline bool digitPlaces(const std::string &clear, std::vector<std::size_t> *places, std::string *why) {
    places->clear();
    for (std::size_t i = 0; i < clear.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clear[i]);
        if (isUpper(c)) {
            *why = "clear: " + at(i) + "capital letter " + show(c) + " in a clear number";
            return false;
        }
        if (isDigit(c))
            places->push_back(i);
    }
    if (places->size() != 9) {
        *why = "clear: " + std::to_string(places->size()) + " digits, a social-security number has nine";
        return false;
    }
    return true;
}

inline bool sameSeparators(const std::string &clear, const std::string &other,
                           const std::vector<std::size_t> &places, const char *what, std::string *why) {
    if (other.size() != clear.size()) {
        *why = std::string(what) + ": length " + std::to_string(other.size()) + ", clear length " +
               std::to_string(clear.size());
        return false;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        if (next < places.size() && places[next] == i) {
            ++next;
            continue;
        }
        if (other[i] != clear[i]) {
            *why = std::string(what) + ": " + at(i) + "separator " + show(static_cast<unsigned char>(clear[i])) +
                   " became " + show(static_cast<unsigned char>(other[i]));
            return false;
        }
    }
    return true;
}

}  // namespace fpe_ssn_detail

// Checks a clear number against the text that protecting it produced.
inline std::string checkSsnFormat(const SsnFormatDesc &desc, const std::string &clear, const std::string &prot) {
    using namespace fpe_ssn_detail;
    if (desc.mode != 9 && desc.mode != 5)
        return "bad format: protection runs in mode 9 or 5 only (mode " + std::to_string(desc.mode) + ")";
    std::string why;
    std::vector<std::size_t> places;
    if (!digitPlaces(clear, &places, &why) || !sameSeparators(clear, prot, places, "protected", &why))
        return why;

    // Mode 5 protects the first five digits and keeps the last four in clear.
    const std::size_t protectedCount = desc.mode == 5 ? 5 : 9;
    for (std::size_t k = 0; k < 9; ++k) {
        const std::size_t i = places[k];
        const unsigned char c = static_cast<unsigned char>(prot[i]);
        if (k >= protectedCount) {
            if (prot[i] != clear[i])
                return "protected: " + at(i) + "kept digit " + show(static_cast<unsigned char>(clear[i])) +
                       " became " + show(c);
            continue;
        }
        const bool last = k + 1 == protectedCount;
        bool ok;
        const char *expected;
        if (desc.letterOutput) {
            ok = isUpper(c);
            expected = "a capital letter";
        } else if (desc.keyNumberEmbedded && last) {
            ok = isUpper(c);
            expected = "a capital letter (last protected character with a key number)";
        } else if (desc.keyNumberEmbedded) {
            ok = isDigit(c) || isUpper(c);
            expected = "a digit or a capital letter";
        } else {
            ok = isDigit(c);
            expected = "a digit";
        }
        if (!ok)
            return "protected: " + at(i) + show(c) + " where " + expected + " belongs";
    }
    return "";
}

// Checks what mode 4 access (outer layer only) shows of a clear number.
inline std::string checkSsnOuterOnlyAccess(const std::string &clear, const std::string &shown) {
    using namespace fpe_ssn_detail;
    std::string why;
    std::vector<std::size_t> places;
    if (!digitPlaces(clear, &places, &why) || !sameSeparators(clear, shown, places, "shown", &why))
        return why;
    for (std::size_t k = 0; k < 9; ++k) {
        const std::size_t i = places[k];
        const char want = k < 5 ? 'x' : clear[i];
        if (shown[i] != want)
            return "shown: " + at(i) + show(static_cast<unsigned char>(shown[i])) + " where " +
                   show(static_cast<unsigned char>(want)) + " belongs";
    }
    return "";
}

}  // namespace qbr::test
