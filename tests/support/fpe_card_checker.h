// fpe_card_checker.h - an independent check that a protected payment-card
// number keeps the layout of its clear number under the FPE object's card
// formats (the simple form and the form with settings).
//
// Written from the format's description alone, without the library's code,
// so that a fault shared by the library's card code and its own tests still
// shows.  The Luhn sum is the one of ISO/IEC 7812-1: from the rightmost digit
// leftwards every second digit is doubled, a doubled value above 9 counts as
// the sum of its two digits, and a number is valid when the total is a
// multiple of 10.  Texts are taken as UTF-8 bytes, as the format sees them
// after the character-set conversion.
//
//     CardFormatDesc card = CardFormatDesc::settings(6, 4, CardCheck::LuhnKept);
//     EXPECT_EQ(checkCardFormat(card, "4111 1111 1111 1111", protectedText), "");
//
// checkCardFormat compares a clear number with the text its encryption gave
// and returns an empty string when the pair is sound, otherwise a description
// of the first violation found.  What it checks:
//   - the two texts have the same length and every character that is not a
//     digit (a separator) is the same at the same place;
//   - the clear number holds only digits, between the minimum and 50 of them;
//   - the retained leading and trailing digits are unchanged; with Luhn
//     handling on a number of 12 digits or more the trailing ones include
//     the check digit, and the digit just before them (the adjust digit) is a
//     digit again;
//   - every encrypted position holds what the output alphabet allows: a digit
//     for digit output; a letter A-Z for letter output; with a key number
//     embedded in digit output 0-9 or A-Z, and A-Z at the last encrypted
//     position;
//   - when the protected number is digits only: with LuhnKept its Luhn sum
//     equals the clear number's (valid stays valid, invalid stays invalid),
//     with LuhnBroken it differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qbr::test {

// What happens to the Luhn check digit (the card flags 1, 2 and 4).
enum class CardCheck {
    None,        // every digit between the retained ones is encrypted
    LuhnKept,    // the Luhn sum of the protected number equals the clear one's
    LuhnBroken,  // encryption moves the Luhn sum away from the clear one's
};

struct CardFormatDesc {
    std::uint32_t retainLeading = 0;
    std::uint32_t retainTrailing = 0;
    CardCheck check = CardCheck::None;
    // The settings form keeps no digits for cards below 12 digits; the simple
    // form keeps retainLeading at every length and never any trailing digits.
    bool settingsForm = false;
    bool letterOutput = false;
    // A key number is embedded in digit output: the encrypted positions use
    // 0-9A-Z, the last of them A-Z.
    bool keyNumberEmbedded = false;
    std::uint32_t minimumDigits = 12;
    // Per-length overrides (leading, trailing), as the length-specific
    // settings parameter stores them.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> lengthSettings;

    static CardFormatDesc simple(std::uint32_t leading, CardCheck check) {
        CardFormatDesc d;
        d.retainLeading = leading;
        d.check = check;
        return d;
    }
    static CardFormatDesc settings(std::uint32_t leading, std::uint32_t trailing, CardCheck check,
                                   bool letterOutput = false) {
        CardFormatDesc d;
        d.retainLeading = leading;
        d.retainTrailing = trailing;
        d.check = check;
        d.settingsForm = true;
        d.letterOutput = letterOutput;
        return d;
    }

    // The digits kept in clear at the front and the back for a card of n digits.
    std::pair<std::uint32_t, std::uint32_t> retainedFor(std::uint32_t n) const {
        const auto found = lengthSettings.find(n);
        if (found != lengthSettings.end())
            return found->second;
        if (!settingsForm)
            return {retainLeading, 0};
        if (n < 12)
            return {0, 0};
        return {retainLeading, retainTrailing};
    }
};

// ISO/IEC 7812-1 Luhn sum of a string of decimal digits, modulo 10 (0 for a
// valid number).  Anything but '0'..'9' gives -1.
inline int luhnSum(const std::string& digits) {
    int total = 0;
    bool doubled = false;  // the rightmost digit is not doubled
    for (std::size_t i = digits.size(); i-- > 0;) {
        const char c = digits[i];
        if (c < '0' || c > '9')
            return -1;
        int v = c - '0';
        if (doubled) {
            v *= 2;
            if (v > 9)
                v = v / 10 + v % 10;
        }
        total += v;
        doubled = !doubled;
    }
    return total % 10;
}

namespace fpe_card_detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

inline std::string show(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        return std::string("'") + c + "'";
    static const char hex[] = "0123456789ABCDEF";
    return std::string("0x") + hex[u >> 4] + hex[u & 15];
}

}  // namespace fpe_card_detail

inline std::string checkCardFormat(const CardFormatDesc& card, const std::string& clear,
                                   const std::string& protectedText) {
    using fpe_card_detail::isDigit;
    using fpe_card_detail::isUpper;
    using fpe_card_detail::show;

    if (clear.size() != protectedText.size())
        return "length " + std::to_string(protectedText.size()) + " differs from the clear length " +
               std::to_string(clear.size());

    // Where the digits of the clear number stand; everything else is a
    // separator and must come back unchanged.
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < clear.size(); ++i) {
        if (isDigit(clear[i])) {
            where.push_back(i);
        } else if (isUpper(clear[i])) {
            return "clear number holds the letter " + show(clear[i]) + " at " + std::to_string(i);
        } else if (protectedText[i] != clear[i]) {
            return "separator " + show(clear[i]) + " at " + std::to_string(i) + " became " +
                   show(protectedText[i]);
        }
    }
    const auto n = static_cast<std::uint32_t>(where.size());
    if (n > 50 || n < card.minimumDigits)
        return "clear number has " + std::to_string(n) + " digits";

    const auto [lead, trail] = card.retainedFor(n);
    const bool luhn = card.check != CardCheck::None && n >= 12;
    const std::uint32_t adjust = luhn ? 1 : 0;
    if (lead + trail + adjust > n)
        return "retained digits do not fit a number of " + std::to_string(n) + " digits";
    const std::uint32_t encrypted = n - lead - trail - adjust;

    for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t at = where[k];
        const char c = protectedText[at];
        const bool retained = k < lead || k >= n - trail;
        if (retained) {
            if (c != clear[at])
                return "retained digit " + show(clear[at]) + " at " + std::to_string(at) + " became " + show(c);
            continue;
        }
        if (luhn && k == n - trail - 1) {
            if (!isDigit(c))
                return "adjust digit at " + std::to_string(at) + " is " + show(c);
            continue;
        }
        const bool lastEncrypted = k == lead + encrypted - 1;
        bool fits;
        if (card.letterOutput)
            fits = isUpper(c);
        else if (card.keyNumberEmbedded)
            fits = lastEncrypted ? isUpper(c) : (isDigit(c) || isUpper(c));
        else
            fits = isDigit(c);
        if (!fits)
            return "encrypted position " + std::to_string(at) + " holds " + show(c);
    }

    std::string clearDigits, protectedDigits;
    for (const std::size_t at : where) {
        clearDigits += clear[at];
        protectedDigits += protectedText[at];
    }
    const int after = luhnSum(protectedDigits);
    if (luhn && after >= 0) {
        const int before = luhnSum(clearDigits);
        if (card.check == CardCheck::LuhnKept && after != before)
            return "Luhn sum " + std::to_string(after) + " differs from the clear number's " + std::to_string(before);
        if (card.check == CardCheck::LuhnBroken && after == before)
            return "Luhn sum " + std::to_string(after) + " equals the clear number's";
    }
    return "";
}

}  // namespace qbr::test
