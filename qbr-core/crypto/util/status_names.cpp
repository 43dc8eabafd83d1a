// status_names.cpp - status codes to names, from the one status table.
#include <array>
#include <cstdint>

#include "quiblumo/zk_status.h"

namespace {

constexpr const char kNoError[] = "No Error";
constexpr const char kUnknownError[] = "Unknown Error";

struct StatusName {
    std::uint32_t value;
    const char *name;
};

#define QBR_STATUS_NAME(value, name) StatusName{value, #name},
constexpr StatusName kNamed[] = {ZK_STATUS_TABLE(QBR_STATUS_NAME)};
#undef QBR_STATUS_NAME

constexpr std::uint32_t kTableSize = ZK_ERROR_HIGHEST_NAMED + 1;

// A direct table from 0 to the highest named code: no search at run time.
constexpr std::array<const char *, kTableSize> buildNameTable() {
    std::array<const char *, kTableSize> table{};
    for (auto &entry : table)
        entry = kUnknownError;
    table[0] = kNoError;
    for (const auto &named : kNamed)
        table[named.value] = named.name;
    return table;
}

constexpr auto kNames = buildNameTable();

} // namespace

extern "C" ZK_EXPORT const char *ZkGetErrorAsString(ZkLibCtx *, ZkU32 status) {
    return status < kTableSize ? kNames[status] : kUnknownError;
}

extern "C" ZK_EXPORT const char *ZkGetErrorAsASCIIString(ZkLibCtx *ctx, ZkU32 status) {
    return ZkGetErrorAsString(ctx, status);
}
