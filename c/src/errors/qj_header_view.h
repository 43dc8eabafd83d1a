// qj_header_view.h - reading the head of a Lumo record.
//
// Every record of the Lumo and embedded APIs begins with the same three
// fields: a magic word, a type id and an owner pointer (the ZkLibCtx of a
// library context, the owning QjLibCtx of an FPE or AES object).  The error
// and utility functions need only the toolkit context behind a QjLibCtx, so
// they read this head and nothing else of the record.
#pragma once

#include <cstdint>

#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_types.h"

namespace qj {

inline constexpr std::uint32_t kMagicAlive = 0x38C0DAB7u;
inline constexpr std::uint32_t kMagicDestroyed = 0xC73F2548u;
inline constexpr std::uint32_t kTypeLibCtx = 1;
inline constexpr std::uint32_t kTypeFpe = 2;
inline constexpr std::uint32_t kTypeAes = 3;

struct HeaderView {
    std::uint32_t magic;
    std::uint32_t typeId;
    void *owner;
};

// The toolkit context of a library context (taken on trust, as every Lumo
// function does), NULL for a NULL context.
inline ZkLibCtx *toolkitOf(const QjLibCtx *ctx) {
    return ctx != nullptr ? static_cast<ZkLibCtx *>(reinterpret_cast<const HeaderView *>(ctx)->owner) : nullptr;
}

} // namespace qj
