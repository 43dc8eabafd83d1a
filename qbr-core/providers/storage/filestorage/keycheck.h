// keycheck.h - the check kept beside a stored key record.
//
// The files of key records (entry types 4, 5, 9, 10) have no room for a
// check of every byte: the auth envelope verifies only its first CBC block,
// the password store's files only their padding, plain records nothing, and
// every reader takes the bytes whole (a fixed version byte, a random IV, a
// DER record that must end exactly where the file ends).  So each write
// places a companion beside the record, the record's name followed by
// ".chk", through the same crash-safe replace:
//
//   form (1) | tag (32)
//   form 1: SHA-256(label | 0 | base name | 0 | file bytes), for records
//           stored without a secret (anyone who may write them may write
//           the digest too: it catches damage, not an attacker);
//   form 2: HMAC-SHA-256 over label | 0 | base name | 0 | file bytes, under
//           a key derived from the record's secret: the credential's
//           envelope key, or the password store's envelope key.
//
// The base name binds the tag to the entry's name, so a record and its
// companion copied under another entry's name do not verify.  A record
// without a companion was written before the check existed and is read as
// it always was; a companion that is there must have the expected form and
// length and match, else the record is damaged and reads as missing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::filestore {

inline constexpr char kCheckSuffix[] = ".chk";
inline constexpr std::size_t kCheckSuffixLength = sizeof(kCheckSuffix) - 1;
inline constexpr std::uint8_t kCheckFormDigest = 1;
inline constexpr std::uint8_t kCheckFormKeyed = 2;
inline constexpr std::uint32_t kCheckLength = 33;
inline constexpr std::uint32_t kCheckKeyLength = 32;

// True for a file name (no directory) that is a record's companion.
bool isCheckName(const char *name, std::size_t length);

// The key of form 2 from a record's secret: HMAC-SHA-256(secret, label).
// False when the digest refuses its input (SHA-256 never does).
bool deriveCheckKey(const std::uint8_t *secret, std::size_t secretLength, std::uint8_t key[kCheckKeyLength]);

// The companion of the file bytes data under baseName (the record's file
// name after its last separator): form 2 with key, form 1 without (NULL).
// False when the digest refuses its input (SHA-256 never does).
bool makeCheck(const std::uint8_t *key, const char *baseName, const std::uint8_t *data, std::size_t length,
               std::uint8_t out[kCheckLength]);

// Whether companion (length bytes) is the one makeCheck gives for data
// with the same key and name; compared in constant time.  False also when
// the expected companion cannot be made (as for makeCheck).
bool checkMatches(const std::uint8_t *key, const char *baseName, const std::uint8_t *data, std::size_t length,
                  const std::uint8_t *companion, std::size_t companionLength);

} // namespace qbr::filestore
