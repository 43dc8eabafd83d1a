// id_keyitems.h - where identity data lives in other objects: the key
// object's key-server buffers and the element keys of the identity's
// converted copies.
#pragma once

#include <cstddef>

// Indexes into ZkKeyObject::attached of the key-server client's buffers.
inline constexpr std::size_t kKeyAttachedEncodedIdentity = 0; // DER of the key's identity
inline constexpr std::size_t kKeyAttachedResponseMessage = 1; // NUL-terminated server message

// Element keys of the blocks an identity or key keeps for its gets.
inline constexpr int kIdentityKeyCommonName = 0x1401;
inline constexpr int kIdentityKeyEmailInfo = 0x1402;
inline constexpr int kIdentityKeyResponseMessage = 0x1403;
