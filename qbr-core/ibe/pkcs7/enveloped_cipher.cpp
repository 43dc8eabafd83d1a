// enveloped_cipher.cpp - the content ciphers of EnvelopedData: their
// identifiers (NIST CSOR aes*-CBC, RFC 3565; des-ede3-cbc, RFC 8018
// appendix B.2.2), fetched EVP ciphers, CBC runs without EVP's padding and
// the constant-time removal of the PKCS #5 padding.
#include "qbr-core/ibe/pkcs7/enveloped.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/providers/der/source/derhelp.h"

namespace qbr::p7 {

namespace {

// Serves the content encryption step from one table of four CBC ciphers, which the functions index
// by ContentCipherId or search by object identifier. writeContentAlgId and parseContentAlgId are
// inverses: one lays identifier and IV out as DER, the other recovers both from it. CbcRun holds
// one EVP context at a time: start binds cipher, key, IV and direction, blocks then takes whole
// blocks and carries the chaining on from call to call, and reset ends the run. As EVP does no
// padding here, unpadLastBlock judges the last decrypted block itself, with masks in place of
// branches.
constexpr std::uint8_t kAes128[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
constexpr std::uint8_t kAes192[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
constexpr std::uint8_t kAes256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
constexpr std::uint8_t kDesEde3[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};

// Rows stand in the order of ContentCipherId, whose value is cast to the index; a row moved alone
// would pair an id with another cipher. After name and identifier come the identifier's length,
// the key octets and the block octets, the last also being the IV length.
const ContentCipherKind kKinds[] = {
    {"AES-128-CBC", kAes128, sizeof kAes128, 16, 16},
    {"AES-192-CBC", kAes192, sizeof kAes192, 24, 16},
    {"AES-256-CBC", kAes256, sizeof kAes256, 32, 16},
    {"DES-EDE3-CBC", kDesEde3, sizeof kDesEde3, 24, 8},
};
constexpr int kKindCount = 4;

// Constant-time helpers over octets: all ones when the condition holds.
inline std::uint32_t maskEq(std::uint32_t a, std::uint32_t b) noexcept {
    // x is 0 only for equal inputs, and x | -x has its top bit set for any other x. Equal: 0 ^ 1 =
    // 1, and 0 - 1 gives all ones. For 5 and 4: x = 1, top bit 1, 1 ^ 1 = 0, mask 0.
    const std::uint32_t x = a ^ b;
    return static_cast<std::uint32_t>(0) - (((x | (0u - x)) >> 31) ^ 1u);
}
inline std::uint32_t maskLt(std::uint32_t a, std::uint32_t b) noexcept { // a < b, both below 2^31
    // The subtraction borrows into the top bit when a < b: 3 - 16 is 0xFFFFFFF3, mask all ones; 16
    // - 3 is 13, mask 0.
    return static_cast<std::uint32_t>(0) - ((a - b) >> 31);
}

} // namespace

const ContentCipherKind &contentCipherKind(ContentCipherId id) noexcept { return kKinds[static_cast<int>(id)]; }

const EVP_CIPHER *contentEvpCipher(ContentCipherId id) noexcept {
    static EVP_CIPHER *ciphers[kKindCount] = {};
    static std::once_flag once;
    // The four fetches run once per process, and concurrent first callers wait for them. A failed
    // fetch leaves its slot null for good, so callers must test the result; the pointers are
    // shared and not the caller's to free.
    std::call_once(once, [] {
        for (int i = 0; i < kKindCount; ++i)
            ciphers[i] = EVP_CIPHER_fetch(nullptr, kKinds[i].evpName, nullptr);
    });
    return ciphers[static_cast<int>(id)];
}

ZkU32 writeContentAlgId(ContentCipherId id, const std::uint8_t *iv, std::uint8_t *out) noexcept {
    const ContentCipherKind &kind = contentCipherKind(id);
    // AES gives 2 + 9 + 2 + 16 = 29, so 31 octets in out with the outer header; DES-EDE3 gives 20
    // and 22. Below 128 the one-octet DER length form holds, and out must have that room.
    const ZkU32 inner = 2 + kind.oidLength + 2 + kind.blockBytes;
    ZkU32 at = 0;
    out[at++] = 0x30;
    out[at++] = static_cast<std::uint8_t>(inner);
    out[at++] = 0x06;
    out[at++] = static_cast<std::uint8_t>(kind.oidLength);
    std::memcpy(out + at, kind.oid, kind.oidLength);
    at += kind.oidLength;
    out[at++] = 0x04;
    out[at++] = static_cast<std::uint8_t>(kind.blockBytes);
    std::memcpy(out + at, iv, kind.blockBytes);
    return at + kind.blockBytes;
}

bool parseContentAlgId(const std::uint8_t *der, ZkU32 length, ContentCipherId &id, const std::uint8_t *&iv) noexcept {
    ByteReader all(der, length);
    der::TagAndLength header;
    // The SEQUENCE has to fill the input exactly, so trailing octets are refused.
    if (der::readTagAndLength(all, 4, header) != 0 || header.tag != 0x30 || header.length != all.remaining())
        return false;
    der::TagAndLength oid;
    if (der::readTagAndLength(all, 4, oid) != 0 || oid.tag != 0x06 || oid.length > all.remaining())
        return false;
    const std::uint8_t *oidBytes = nullptr;
    if (!all.readBytes(static_cast<std::size_t>(oid.length), oidBytes))
        return false;
    int found = -1;
    // Lengths are compared first, which keeps memcmp inside both identifiers.
    for (int i = 0; i < kKindCount; ++i)
        if (kKinds[i].oidLength == oid.length && std::memcmp(kKinds[i].oid, oidBytes, oid.length) == 0)
            found = i;
    if (found < 0)
        return false;
    der::TagAndLength vector;
    // The IV must be one block long and also the last element, so parameters with anything after
    // it fail. On success iv points into der and lives only as long as those bytes.
    if (der::readTagAndLength(all, 4, vector) != 0 || vector.tag != 0x04 ||
        vector.length != kKinds[found].blockBytes || vector.length != all.remaining())
        return false;
    if (!all.readBytes(static_cast<std::size_t>(vector.length), iv))
        return false;
    id = static_cast<ContentCipherId>(found);
    return true;
}

bool CbcRun::start(ContentCipherId id, const std::uint8_t *key, const std::uint8_t *iv, bool encrypt) noexcept {
    reset();
    const EVP_CIPHER *cipher = contentEvpCipher(id);
    if (cipher == nullptr)
        return false;
    evp_ = EVP_CIPHER_CTX_new();
    if (evp_ == nullptr)
        return false;
    // With padding on, a decrypting EVP would hold the last block back, and the written == n test
    // in blocks would fail.
    if (EVP_CipherInit_ex2(evp_, cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(evp_, 0) != 1) {
        reset();
        return false;
    }
    block_ = contentCipherKind(id).blockBytes;
    return true;
}

bool CbcRun::blocks(const std::uint8_t *in, ZkU32 length, std::uint8_t *out) noexcept {
    // The null test has to come first: reset leaves block_ at 0, and the remainder would divide by
    // it.
    if (evp_ == nullptr || length % block_ != 0)
        return false;
    // EVP takes an int: runs of at most 2^30 octets.
    while (length != 0) {
        // 2^30 is a multiple of 8 and 16, so each piece is whole blocks: 2^30 + 16 octets go as
        // 2^30 and then 16.
        const ZkU32 n = length > (1u << 30) ? (1u << 30) : length;
        int written = 0;
        if (EVP_CipherUpdate(evp_, out, &written, in, static_cast<int>(n)) != 1 || written != static_cast<int>(n))
            return false;
        in += n;
        out += n;
        length -= n;
    }
    return true;
}

void CbcRun::reset() noexcept {
    EVP_CIPHER_CTX_free(evp_); // clears the key schedule
    evp_ = nullptr;
    block_ = 0;
}

bool unpadLastBlock(const std::uint8_t *block, ZkU32 blockBytes, ZkU32 *clear) noexcept {
    // For a 16-octet block ending 03 03 03, pad is 3, octets 13 to 15 must equal 3, and clear
    // becomes 13. A block of sixteen 0x10 octets is valid with clear 0, so the return value, not
    // clear, tells good padding from bad.
    const std::uint32_t pad = block[blockBytes - 1];
    // 1 <= pad <= blockBytes
    std::uint32_t good = ~maskEq(pad, 0) & ~maskLt(blockBytes, pad);
    // Every octet is visited whatever pad says, so the running time does not show where the
    // padding starts or fails.
    for (ZkU32 i = 0; i < blockBytes; ++i) {
        // octet i lies in the padding when blockBytes - i <= pad
        const std::uint32_t inPad = ~maskLt(pad, blockBytes - i);
        good &= ~inPad | maskEq(block[i], pad);
    }
    *clear = (blockBytes - pad) & good;
    return (good & 1u) != 0;
}

} // namespace qbr::p7
