// The independent card-format checker against a table of sound and broken
// pairs (tests/data/fpe/card_checker_cases.txt): a checker that passes
// everything would let a broken card format through unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "support/data_file.h"
#include "support/fpe_card_checker.h"
#include "support/fpe_cases.h"

namespace fpe_card_checker_test { // file-local names, distinct in a unity build
namespace {

using qbr::test::CardCheck;
using qbr::test::CardFormatDesc;
using qbr::test::caseWhere;
using qbr::test::casesOf;
using qbr::test::checkCardFormat;
using qbr::test::luhnSum;
using qbr::test::textOf;

constexpr const char kCases[] = "fpe/card_checker_cases.txt";

CardCheck checkOf(const std::string &field) {
    if (field == "kept")
        return CardCheck::LuhnKept;
    if (field == "broken")
        return CardCheck::LuhnBroken;
    EXPECT_EQ(field, "none");
    return CardCheck::None;
}

TEST(CardChecker, LuhnSumsOfPublishedNumbers) {
    for (const auto &line : casesOf(kCases, "luhn")) {
        SCOPED_TRACE(caseWhere(kCases, line));
        ASSERT_EQ(line.fields.size(), 3u);
        EXPECT_EQ(luhnSum(line.fields[1]), std::stoi(line.fields[2]));
    }
}

TEST(CardChecker, LuhnSumRefusesNonDigits) {
    EXPECT_EQ(luhnSum("4111A"), -1);
    EXPECT_EQ(luhnSum("41 11"), -1);
}

TEST(CardChecker, SoundAndBrokenPairs) {
    for (const auto &line : casesOf(kCases, "pair")) {
        SCOPED_TRACE(caseWhere(kCases, line));
        ASSERT_EQ(line.fields.size(), 9u);
        const std::uint32_t leading = static_cast<std::uint32_t>(std::stoul(line.fields[2]));
        const std::uint32_t trailing = static_cast<std::uint32_t>(std::stoul(line.fields[3]));
        const CardCheck check = checkOf(line.fields[4]);
        CardFormatDesc card = line.fields[1] == "simple" ? CardFormatDesc::simple(leading, check)
                                                         : CardFormatDesc::settings(leading, trailing, check);
        card.letterOutput = line.fields[5] == "letters";
        card.keyNumberEmbedded = line.fields[5] == "keynum";
        const std::string verdict = checkCardFormat(card, textOf(line.fields[6]), textOf(line.fields[7]));
        if (line.fields[8] == "ok") {
            EXPECT_EQ(verdict, "");
        } else {
            EXPECT_NE(verdict, "") << "a broken pair passed";
        }
    }
}

// Lengths below 12 digits keep nothing with the settings form unless a
// length setting says otherwise, and the minimum can be lowered.
TEST(CardChecker, ShortCardsAndLengthSettings) {
    CardFormatDesc card = CardFormatDesc::settings(6, 4, CardCheck::LuhnKept);
    card.minimumDigits = 11;
    // 11 digits: no retained digits, no check-digit handling.
    EXPECT_EQ(checkCardFormat(card, "7992-739-8713", "1234-567-8901"), "");
    card.lengthSettings[11] = {2, 3};
    EXPECT_NE(checkCardFormat(card, "7992-739-8713", "1234-567-8901"), "");
    EXPECT_EQ(checkCardFormat(card, "7992-739-8713", "7934-567-8713"), "");
}

} // namespace
} // namespace fpe_card_checker_test
