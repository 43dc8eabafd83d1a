// The object identifiers the library writes and recognises, as DER content
// octets (X.690, section 8.19), in one table.  Identifiers of the library's
// own algorithms and key kinds sit below one private-enterprise arc,
// 1.3.6.1.4.1.3131, whose content is exactly seven octets: the fixed-length
// identifiers built on it ({arc}.a.b.c, ten octets, "30 0C 06 0A" as an
// AlgorithmIdentifier without parameters) depend on that length.
#ifndef QBR_PROVIDERS_DER_OIDS_H
#define QBR_PROVIDERS_DER_OIDS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace qbr::oid {

using Octet = std::uint8_t;

// 1.3.6.1.4.1.3131
inline constexpr std::array<Octet, 7> kArc = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3B};

// {arc}.a.b, nine octets.
template <Octet A, Octet B>
constexpr std::array<Octet, 9> underArc() {
    static_assert(A < 0x80 && B < 0x80, "one-octet arcs only");
    return {kArc[0], kArc[1], kArc[2], kArc[3], kArc[4], kArc[5], kArc[6], A, B};
}

// {arc}.a.b.c for small a, b, c (each below 128, one octet each).
template <Octet A, Octet B, Octet C>
constexpr std::array<Octet, 10> underArc() {
    static_assert(A < 0x80 && B < 0x80 && C < 0x80, "one-octet arcs only");
    return {kArc[0], kArc[1], kArc[2], kArc[3], kArc[4], kArc[5], kArc[6], A, B, C};
}

// {arc}.a.b.c.d, eleven octets.
template <Octet A, Octet B, Octet C, Octet D>
constexpr std::array<Octet, 11> underArc() {
    static_assert(A < 0x80 && B < 0x80 && C < 0x80 && D < 0x80, "one-octet arcs only");
    return {kArc[0], kArc[1], kArc[2], kArc[3], kArc[4], kArc[5], kArc[6], A, B, C, D};
}

// The extension of the signing certificates a key server issues that holds
// the identity encoding (a UTF8String of its Base64).
inline constexpr auto kCertIdentityExtension = underArc<3, 1>();

// Format-preserving ciphers ({arc}.4.1.6 is not used).
inline constexpr auto kFpeLrfc = underArc<4, 1, 1>();
inline constexpr auto kFpeBrcw = underArc<4, 1, 2>();
inline constexpr auto kFpePrefix = underArc<4, 1, 3>();
inline constexpr auto kFpeLong = underArc<4, 1, 4>();
inline constexpr auto kFpeChoose = underArc<4, 1, 5>();
inline constexpr auto kFpeFfx = underArc<4, 1, 7>();
inline constexpr auto kFpeFfxNumbers = underArc<4, 1, 8>();

// Key-derivation key kinds.
inline constexpr auto kRuxKdfKey = underArc<6, 1, 1>();
inline constexpr auto kDukptBdk = underArc<6, 1, 2>();

// Identity-based encryption schemes (a district may list the ones it
// supports).
inline constexpr auto kIbeBf = underArc<1, 1, 2, 1>();
inline constexpr auto kIbeBb = underArc<1, 1, 2, 5>();
inline constexpr auto kIbeBfSha256 = underArc<1, 1, 2, 6>();
inline constexpr auto kIbeBbx = underArc<1, 1, 2, 7>();

// Identity-based parameter sets: BF as Asn1IBEParams ({arc}.1.1.1.1; the
// first BF identifier {arc}.1.1.1 is still read), and the identifiers of the
// IETF-form wrappers {arc}.1.2.8.n: BF (n = 1), BB by prime length 64, 128
// and 192 octets (2, 3, 4), BBX by size 2048, 3072, 7680 and 15360 (8 to 11).
inline constexpr auto kIbeBfOld = underArc<1, 1, 1>();
inline constexpr auto kIbeBfParams = underArc<1, 1, 1, 1>();
inline constexpr auto kIetfParamsArc = underArc<1, 2, 8>();  // the wrappers' common prefix
inline constexpr auto kIetfBfParams = underArc<1, 2, 8, 1>();
inline constexpr auto kIetfBbParams64 = underArc<1, 2, 8, 2>();
inline constexpr auto kIetfBbParams128 = underArc<1, 2, 8, 3>();
inline constexpr auto kIetfBbParams192 = underArc<1, 2, 8, 4>();
inline constexpr auto kIetfBbxParams2048 = underArc<1, 2, 8, 8>();
inline constexpr auto kIetfBbxParams3072 = underArc<1, 2, 8, 9>();
inline constexpr auto kIetfBbxParams7680 = underArc<1, 2, 8, 10>();
inline constexpr auto kIetfBbxParams15360 = underArc<1, 2, 8, 11>();

// Identity-based private keys: the PrivateKeyInfo identifiers of BF, BB and
// BBX keys, and the formats of the private data inside Asn1IBEPrivateKey
// (BF y alone or compressed x, BF uncompressed point, BB and BBX point
// pairs; a key server's key portion carries the first, third or fourth).
inline constexpr auto kIbeBfPrivateKey = underArc<1, 2, 5>();
inline constexpr auto kIbeBbPrivateKey = underArc<1, 2, 7>();
inline constexpr auto kIbeBbxPrivateKey = underArc<1, 2, 10>();
inline constexpr auto kIbeKeyFormatBfShort = underArc<1, 2, 1, 1>();
inline constexpr auto kIbeKeyFormatBf = underArc<1, 2, 1, 2>();
inline constexpr auto kIbeKeyFormatBb = underArc<1, 2, 1, 3>();
inline constexpr auto kIbeKeyFormatBbx = underArc<1, 2, 1, 4>();

// Extensions of the district parameters.
inline constexpr auto kDistrictExtKeyServer = underArc<1, 3, 2, 7>();
inline constexpr auto kDistrictExtJktServer = underArc<1, 3, 2, 8>();
inline constexpr auto kDistrictExtJkwVersion = underArc<1, 3, 2, 10>();
inline constexpr auto kDistrictExtIbeSchemes = underArc<1, 3, 2, 11>();

// Identity schemas: e-mail (RFC 822 address) and application identities.
inline constexpr auto kSchemaEmail = underArc<2, 1, 1>();
inline constexpr auto kSchemaAppId = underArc<2, 1, 2>();

// AES, NIST: 2.16.840.1.101.3.4.1.n
template <Octet N>
constexpr std::array<Octet, 9> nistAes() {
    return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, N};
}
inline constexpr auto kAes128Ecb = nistAes<1>();
inline constexpr auto kAes128Cbc = nistAes<2>();
inline constexpr auto kAes128Ofb = nistAes<3>();
inline constexpr auto kAes128Cfb = nistAes<4>();
inline constexpr auto kAes192Ecb = nistAes<21>();
inline constexpr auto kAes192Cbc = nistAes<22>();
inline constexpr auto kAes192Ofb = nistAes<23>();
inline constexpr auto kAes192Cfb = nistAes<24>();
inline constexpr auto kAes256Ecb = nistAes<41>();
inline constexpr auto kAes256Cbc = nistAes<42>();
inline constexpr auto kAes256Ofb = nistAes<43>();
inline constexpr auto kAes256Cfb = nistAes<44>();

// DES-CBC (OIW, 1.3.14.3.2.7) and DES-EDE3-CBC (RSADSI, 1.2.840.113549.3.7).
inline constexpr std::array<Octet, 5> kDesCbc = {0x2B, 0x0E, 0x03, 0x02, 0x07};
inline constexpr std::array<Octet, 8> kDesEde3Cbc = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};

// Digests and HMAC.
inline constexpr std::array<Octet, 5> kSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};  // 1.3.14.3.2.26
template <Octet N>
constexpr std::array<Octet, 9> nistHash() {
    return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, N};
}
inline constexpr auto kSha256 = nistHash<1>();
inline constexpr auto kSha384 = nistHash<2>();  // recognised by no coder
inline constexpr auto kSha512 = nistHash<3>();
inline constexpr auto kSha224 = nistHash<4>();
inline constexpr std::array<Octet, 8> kMd5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};  // 1.2.840.113549.2.5
inline constexpr std::array<Octet, 8> kHmacMd5 = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x01};   // 1.3.6.1.5.5.8.1.1
inline constexpr std::array<Octet, 8> kHmacSha1 = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02};  // 1.3.6.1.5.5.8.1.2

// ECDSA (RFC 5480, RFC 5758): ecdsa-with-SHA1 1.2.840.10045.4.1,
// ecdsa-with-SHA224 and -SHA256 1.2.840.10045.4.3.1 and .2; id-ecPublicKey
// 1.2.840.10045.2.1 and its sibling 1.2.840.10045.2.2; the curves
// prime192v1 1.2.840.10045.3.1.1, secp224r1 1.3.132.0.33 and prime256v1
// 1.2.840.10045.3.1.7.
inline constexpr std::array<Octet, 7> kEcdsaSha1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
inline constexpr std::array<Octet, 8> kEcdsaSha224 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x01};
inline constexpr std::array<Octet, 8> kEcdsaSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
inline constexpr std::array<Octet, 7> kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline constexpr std::array<Octet, 7> kEcPublicKeyAlt = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x02};
inline constexpr std::array<Octet, 8> kCurveP192 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01};
inline constexpr std::array<Octet, 5> kCurveP224 = {0x2B, 0x81, 0x04, 0x00, 0x21};
inline constexpr std::array<Octet, 8> kCurveP256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// DSA (RFC 3279 section 2.3.2, RFC 5758 section 3.1): id-dsa
// 1.2.840.10040.4.1, dsa-with-sha1 1.2.840.10040.4.3, dsa-with-sha224 and
// -sha256 2.16.840.1.101.3.4.3.1 and .2; the library's DSA parameters
// {arc}.1.3.2.9.
inline constexpr std::array<Octet, 7> kIdDsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
inline constexpr std::array<Octet, 7> kDsaWithSha1 = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
inline constexpr std::array<Octet, 9> kDsaWithSha224 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x01};
inline constexpr std::array<Octet, 9> kDsaWithSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x02};
inline constexpr auto kDsaParams = underArc<1, 3, 2, 9>();

// The format of a symmetric key a key server sends: {arc}.1.2.6.1.
inline constexpr auto kSymKeyFormat = underArc<1, 2, 6, 1>();


// Identity-bound AES: CBC with PKCS#5 padding at 128, 192 and 256 bits,
// then AES-EMES at the same sizes.
inline constexpr auto kIbseAes128Cbc = underArc<5, 1, 1>();
inline constexpr auto kIbseAes192Cbc = underArc<5, 1, 2>();
inline constexpr auto kIbseAes256Cbc = underArc<5, 1, 3>();
inline constexpr auto kIbseAes128Emes = underArc<5, 1, 4>();
inline constexpr auto kIbseAes192Emes = underArc<5, 1, 5>();
inline constexpr auto kIbseAes256Emes = underArc<5, 1, 6>();

}  // namespace qbr::oid

#endif
