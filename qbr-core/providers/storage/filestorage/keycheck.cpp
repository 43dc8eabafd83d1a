// keycheck.cpp - the companion check of stored key records (keycheck.h).
#include "qbr-core/providers/storage/filestorage/keycheck.h"

#include "qbr-core/providers/storage/filestorage/fileio.h"
#include "qbr-core/providers/storage/filestorage/store_labels.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/hmac/hmac.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"

namespace {

using qbr::filestore::kCheckLabel;

constexpr unsigned char kZero = 0;

// Gives put the parts a tag covers, in order: label | 0 | base name | 0 |
// data; the first status put answers other than 0 ends it.
template <typename Put>
int putTagInput(Put &&put, const char *baseName, const std::uint8_t *data, std::size_t length) {
    int status = put(kCheckLabel, sizeof kCheckLabel);
    if (status == 0)
        status = put(&kZero, 1);
    if (status == 0)
        status = put(reinterpret_cast<const unsigned char *>(baseName), std::strlen(baseName));
    if (status == 0)
        status = put(&kZero, 1);
    if (status == 0)
        status = put(data, length);
    return status;
}

// HMAC-SHA-256 under key of what message gives its put function, written to
// out (32 bytes); the keyed states are wiped however it ends.
template <typename Message>
int hmacSha256(const std::uint8_t *key, std::size_t keyLength, Message &&message, std::uint8_t out[32]) {
    qbr::digest::Digest prototype{};
    qbr::digest::setup(prototype, qbr::digest::sha256Core());
    qbr::hmac::HmacState state{};
    int status = qbr::hmac::setup(state, prototype);
    if (status == 0)
        status = qbr::hmac::init(state, key, keyLength);
    if (status == 0)
        status = message(
            [&state](const unsigned char *part, std::size_t n) { return qbr::hmac::update(state, part, n); });
    if (status == 0)
        status = qbr::hmac::final(state, out);
    qbr::hmac::wipe(state);
    return status;
}

// The 32-byte tag of data: HMAC-SHA-256 under key, or SHA-256 without.
// False when the digest refuses its input (SHA-256 never does).
bool tagOf(const std::uint8_t *key, const char *baseName, const std::uint8_t *data, std::size_t length,
           std::uint8_t tag[32]) {
    if (key != nullptr)
        return hmacSha256(key, qbr::filestore::kCheckKeyLength,
                          [&](auto &&put) { return putTagInput(put, baseName, data, length); }, tag) == 0;
    qbr::digest::Digest digest{};
    qbr::digest::setup(digest, qbr::digest::sha256Core());
    qbr::digest::init(digest);
    const int status = putTagInput(
        [&digest](const unsigned char *part, std::size_t n) { return qbr::digest::update(digest, part, n); },
        baseName, data, length);
    if (status == 0)
        qbr::digest::final(digest, tag);
    // Plain records hold key bytes in the clear.
    qbr::digest::wipe(digest);
    return status == 0;
}

} // namespace

bool qbr::filestore::isEntryName(const char *name, std::size_t length) {
    return !isTemporaryName(name, length) && !isCheckName(name, length);
}

bool qbr::filestore::isCheckName(const char *name, std::size_t length) {
    return length > kCheckSuffixLength && std::memcmp(name + length - kCheckSuffixLength, kCheckSuffix,
                                                      kCheckSuffixLength) == 0;
}

bool qbr::filestore::deriveCheckKey(const std::uint8_t *secret, std::size_t secretLength,
                                    std::uint8_t key[kCheckKeyLength]) {
    return hmacSha256(secret, secretLength, [](auto &&put) { return put(kCheckLabel, sizeof kCheckLabel); }, key) == 0;
}

bool qbr::filestore::makeCheck(const std::uint8_t *key, const char *baseName, const std::uint8_t *data,
                               std::size_t length, std::uint8_t out[kCheckLength]) {
    out[0] = key != nullptr ? kCheckFormKeyed : kCheckFormDigest;
    return tagOf(key, baseName, data, length, out + 1);
}

bool qbr::filestore::checkMatches(const std::uint8_t *key, const char *baseName, const std::uint8_t *data,
                                  std::size_t length, const std::uint8_t *companion, std::size_t companionLength) {
    if (companionLength != kCheckLength)
        return false;
    std::uint8_t expected[kCheckLength];
    const bool same = makeCheck(key, baseName, data, length, expected) &&
                      CRYPTO_memcmp(expected, companion, kCheckLength) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    return same;
}
