// fixedalgid.h - the one body of the coders whose AlgorithmIdentifier has no
// variable part (digests and HMAC): the identifier is a constant written by
// copying, recognised by its content octets, and decoded into a fresh
// digest or HMAC object.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_FIXEDALGID_H
#define QBR_PROVIDERS_DER_ALGORITHMS_FIXEDALGID_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"

namespace qbr {

// SEQUENCE { OBJECT IDENTIFIER oid, NULL } for an identifier short enough
// that every length fits one octet (RFC 5280, section 4.1.1.2; the NULL
// parameters as RFC 3370, section 2.1 and RFC 8018, appendix B.1 write them).
template <std::size_t N>
constexpr std::array<std::uint8_t, N + 6> fixedAlgIdDer(const std::array<std::uint8_t, N> &oid) {
    static_assert(N > 0 && N + 4 < 0x80, "short-form lengths only");
    std::array<std::uint8_t, N + 6> der{};
    der[0] = 0x30;
    der[1] = static_cast<std::uint8_t>(N + 4);
    der[2] = 0x06;
    der[3] = static_cast<std::uint8_t>(N);
    for (std::size_t i = 0; i < N; ++i)
        der[4 + i] = oid[i];
    der[4 + N] = 0x05;
    der[5 + N] = 0x00;
    return der;
}

// What one fixed-identifier coder knows.
struct FixedAlgId {
    const char *coderName;      // the name failures are recorded under
    const std::uint8_t *oid;    // identifier content octets
    ZkU32 oidLen;
    const std::uint8_t *der;    // the complete AlgorithmIdentifier written
    ZkU32 derLen;
    ZkU32 typeCode;             // ZK_DER_TYPE_... reported on a match
    ZkAlgorithmImpl digestImpl; // the digest itself, or the one under the HMAC
    bool hmac;                  // decode builds HMAC over digestImpl
};

// The coder body: encode (800), decode of an AlgorithmIdentifier (801, kind
// 807), match (803); ZK_ERROR_UNKNOWN_BER to everything else, accepts (804) included, so that
// ZkFindDerCoder never picks these coders.  Every non-zero answer is
// recorded under the coder's name.
int fixedAlgIdCoder(const FixedAlgId &coder, ZkDerCoderInfo *info, void *object, ZkU32 selector);

} // namespace qbr

#endif
