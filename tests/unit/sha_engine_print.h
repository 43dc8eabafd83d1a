// sha_engine_print.h - how the SHA engine parameter of a digest, HMAC or
// PBKDF2 test prints in test names and failure messages (GoogleTest's
// PrintTo, found by argument-dependent lookup).
#pragma once

#include <ostream>

#include "qbr-core/crypto/algorithms/sha/sha_engine.h"

namespace qbr::sha {
inline void PrintTo(Engine engine, std::ostream *os) { *os << (engine == Engine::Portable ? "Portable" : "Extensions"); }
} // namespace qbr::sha
