// g_function.cpp - the G function of FIPS 186-2 appendix 3.3: one SHA-1
// compression, by the digests' own SHA-1 (sha1.h), of the zero-padded input
// from the chaining value t.
#include "qbr-core/crypto/algorithms/fips186/g_function.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/sha/sha1.h"

namespace qbr::fips186 {

static_assert(kGBlockBytes == qbr::sha::kSha1BlockLength && kGOutputBytes == qbr::sha::kSha1Length);

namespace {

std::uint32_t loadBigEndian(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void storeBigEndian(std::uint32_t value, unsigned char *p) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

} // namespace

bool computeG(const GState &t, const unsigned char *c, std::size_t length,
              unsigned char out[kGOutputBytes]) noexcept {
    if (length > kGBlockBytes || (c == nullptr && length != 0))
        return false;
    unsigned char block[kGBlockBytes] = {};
    if (length != 0)
        std::memcpy(block, c, length);
    GState h = t;
    qbr::sha::sha1CompressBlock(h.data(), block);
    for (unsigned i = 0; i < 5; ++i)
        storeBigEndian(h[i], out + 4 * i);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(h.data(), sizeof(std::uint32_t) * h.size());
    return true;
}

GState stateFromBytes(const unsigned char bytes[kGOutputBytes]) noexcept {
    GState state{};
    for (unsigned i = 0; i < 5; ++i)
        state[i] = loadBigEndian(bytes + 4 * i);
    return state;
}

} // namespace qbr::fips186
