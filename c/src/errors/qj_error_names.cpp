// qj_error_names.cpp - names of the Lumo and embedded APIs' statuses.
//
// Made at compile time from the one status table: a toolkit row names its
// value with QJ_ in place of ZK_, the Lumo rows name theirs directly.
#include <array>
#include <cstddef>
#include <cstdint>

#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status_table.h"

namespace {

constexpr const char kUnknown[] = "Unknown error";

struct Row {
    int value;
    const char *name;
};

#define QJ_STATUS_ROW(value, name) Row{value, #name},
constexpr Row kRows[] = {ZK_STATUS_TABLE(QJ_STATUS_ROW) QJ_STATUS_TABLE_LUMO(QJ_STATUS_ROW)};
#undef QJ_STATUS_ROW

constexpr std::size_t kRowCount = sizeof kRows / sizeof kRows[0];
constexpr int kHighest = 1900;
constexpr std::size_t kNameSize = 64;

struct Name {
    char text[kNameSize];
};

constexpr std::size_t length(const char *text) {
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

constexpr std::array<Name, kRowCount> buildNames() {
    std::array<Name, kRowCount> names{};
    for (std::size_t r = 0; r < kRowCount; ++r) {
        const char *source = kRows[r].name;
        char *target = names[r].text;
        // "ZK_ERROR_X" becomes "QJ_ERROR_X"; "QJ_..." rows are kept.
        target[0] = 'Q';
        target[1] = 'J';
        for (std::size_t i = 2; source[i] != '\0'; ++i)
            target[i] = source[i];
    }
    return names;
}

// Row number + 1 of each value from 0 to the highest, 0 where unnamed.
constexpr std::array<std::uint16_t, kHighest + 1> buildIndex() {
    std::array<std::uint16_t, kHighest + 1> index{};
    for (std::size_t r = 0; r < kRowCount; ++r)
        index[static_cast<std::size_t>(kRows[r].value)] = static_cast<std::uint16_t>(r + 1);
    return index;
}

constexpr auto kNames = buildNames();
constexpr auto kIndex = buildIndex();

static_assert(kRowCount == 334, "310 toolkit statuses and 24 of the Lumo layer");
static_assert([] {
    for (const Row &row : kRows)
        if (length(row.name) >= kNameSize || row.value <= 0 || row.value > kHighest)
            return false;
    return true;
}());

} // namespace

extern "C" ZK_EXPORT const char *qj_GetLumoAPIErrorCodeStringOrNull(int status) {
    if (status <= 0 || status > kHighest)
        return nullptr;
    const std::uint16_t row = kIndex[static_cast<std::size_t>(status)];
    return row == 0 ? nullptr : kNames[row - 1u].text;
}

extern "C" ZK_EXPORT const char *qj_GetLumoAPIErrorCodeString(int status) {
    const char *name = qj_GetLumoAPIErrorCodeStringOrNull(status);
    return name != nullptr ? name : kUnknown;
}
