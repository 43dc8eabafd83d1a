// direction.h - which way a cipher, a packer or the FPE object is working.
//
// The numeric values are the codes the FPE packers and the FPE object have
// always passed between them (1 protect, 2 access); keep them.
#pragma once

#include <cstdint>

namespace qbr {

enum class Direction : std::uint32_t {
    Encrypt = 1,
    Decrypt = 2,
};

constexpr std::uint32_t code(Direction direction) { return static_cast<std::uint32_t>(direction); }

} // namespace qbr
