// Self-test of the format checker (tests/support/fpe_format_checker.h) that
// the format tests lean on: it must accept sound pairs and name the first
// violation of unsound ones.  The pairs are hand-made from the formats'
// descriptions, in tests/data/fpe/fpe_checker_pairs.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/data_file.h"
#include "support/fpe_format_checker.h"

namespace fpe_format_checker_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::checkFpeFormat;
using qbr::test::DataLine;
using qbr::test::FpeFormatDesc;

const char *const kPairs = "fpe/fpe_checker_pairs.txt";

// A data-file text: literal, or x:<hex> ("x:" is the empty text).
std::string textOf(const std::string &field) {
    if (field.rfind("x:", 0) != 0)
        return field;
    const std::vector<unsigned char> bytes = qbr::test::fromHex(field.substr(2));
    return std::string(bytes.begin(), bytes.end());
}

std::uint32_t number(const std::string &field) { return static_cast<std::uint32_t>(std::stoul(field)); }

// The format a row describes; false for an unknown format word.
bool formatOf(const DataLine &row, FpeFormatDesc *format) {
    const std::string &kind = row.fields[0];
    const std::string a = textOf(row.fields[1]), b = textOf(row.fields[2]), c = row.fields[3];
    if (kind == "letters") {
        *format = FpeFormatDesc::lettersNumbers();
    } else if (kind == "numbers") {
        *format = FpeFormatDesc::numbers(a, b);
    } else if (kind == "simple") {
        *format = FpeFormatDesc::simpleNumbers(a, b);
    } else if (kind == "chars") {
        std::uint32_t lo = 0, hi = 0;
        if (c != "-") {
            const std::size_t dash = c.find('-');
            lo = number(c.substr(0, dash));
            hi = number(c.substr(dash + 1));
        }
        *format = FpeFormatDesc::specifiedCharacters(a, number(b), lo, hi);
    } else if (kind == "io") {
        *format = FpeFormatDesc::specifiedInputOutput(a, b, number(c));
    } else {
        return false;
    }
    return true;
}

TEST(FpeFormatChecker, HandMadePairs) {
    const std::vector<DataLine> rows = qbr::test::readDataFile(kPairs);
    ASSERT_FALSE(rows.empty());
    int accepted = 0, refused = 0;
    for (const DataLine &row : rows) {
        SCOPED_TRACE(std::string(kPairs) + " line " + std::to_string(row.lineNumber));
        ASSERT_EQ(row.fields.size(), 7u);
        FpeFormatDesc format;
        ASSERT_TRUE(formatOf(row, &format)) << "unknown format " << row.fields[0];
        const std::string verdict = checkFpeFormat(format, textOf(row.fields[4]), textOf(row.fields[5]));
        const std::string &expect = row.fields[6];
        if (expect == "ok") {
            EXPECT_EQ(verdict, "");
            ++accepted;
        } else {
            EXPECT_NE(verdict.find(expect), std::string::npos)
                << "expected a violation naming \"" << expect << "\", got \"" << verdict << "\"";
            ++refused;
        }
    }
    // both directions must be exercised, or the table lost half its point
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// The range notation: runs and the doubled hyphen.  (The pairs file checks
// that the order an alphabet is written in does not matter.)
TEST(FpeFormatChecker, AlphabetNotation) {
    namespace d = qbr::test::fpe_format_detail;
    struct Case {
        const char *notation;
        const char *expanded;  // nullptr: refused
    };
    const Case cases[] = {
        {"0-9A-F", "0123456789ABCDEF"},
        {"a-c--", "abc-"},
        {"--a", "-a"},
        {"xa-c", "xabc"},  // a run continues from the last character written
        {"a-a", "a"},
        // A run is measured against the last character written on its own,
        // not against the end of an earlier run, and writes nothing when it
        // does not go up.
        {"a-z-a", "abcdefghijklmnopqrstuvwxyz"},
        {"ab-c-b", "abc"},
        {"m-z-a", nullptr},
        {"az-y", nullptr},
        {"ab-", nullptr},
        {"-a", nullptr},
        {"c-a", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.notation);
        std::string out, why;
        const bool ok = d::expandAlphabet(c.notation, &out, &why);
        if (c.expanded == nullptr) {
            EXPECT_FALSE(ok) << out;
            EXPECT_FALSE(why.empty());
        } else {
            ASSERT_TRUE(ok) << why;
            EXPECT_EQ(out, c.expanded);
        }
    }
}

// Every letter-and-digit image of a text keeps the format, and changing any
// one position into another class, or any other character at all, is caught.
TEST(FpeFormatChecker, LettersNumbersEveryPosition) {
    const FpeFormatDesc format = FpeFormatDesc::lettersNumbers();
    const std::string clear = "Zz09 -aA.";
    const std::string good = "Aa90 -zZ.";
    ASSERT_EQ(checkFpeFormat(format, clear, good), "");
    for (std::size_t i = 0; i < clear.size(); ++i) {
        SCOPED_TRACE(i);
        for (const char replacement : {'5', 'Q', 'q', '#'}) {
            std::string bad = good;
            if (bad[i] == replacement)
                continue;
            const char c = clear[i];
            const bool sameClass = (c >= '0' && c <= '9' && replacement >= '0' && replacement <= '9') ||
                                   (c >= 'A' && c <= 'Z' && replacement >= 'A' && replacement <= 'Z') ||
                                   (c >= 'a' && c <= 'z' && replacement >= 'a' && replacement <= 'z');
            bad[i] = replacement;
            const std::string verdict = checkFpeFormat(format, clear, bad);
            if (sameClass)
                EXPECT_EQ(verdict, "");
            else
                EXPECT_NE(verdict.find("position " + std::to_string(i)), std::string::npos) << verdict;
        }
    }
}

} // namespace
} // namespace fpe_format_checker_test
