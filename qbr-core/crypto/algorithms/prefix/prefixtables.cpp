// prefixtables.cpp - building the prefix cipher's permutation tables.
#include "qbr-core/crypto/algorithms/prefix/prefixtables.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "qbr-core/crypto/algorithms/aes/aes_fetch.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds the two lookup tables of a keyed permutation on [0, largest]. The decrypt table comes
// first: each value is encrypted as a counter block, the values are sorted by their AES outputs,
// and entry k receives the value that lands at rank k. The encrypt table is then the inverse of
// that array and needs no AES, so the decrypt table must exist before it. Both builders replace
// whatever table the caller's pointer already holds.
constexpr const char *kSource = "qbr-core/crypto/algorithms/prefix/prefixtables";

using qbr::ErrorSite;
using qbr::prefix::kBlockLength;

std::uint32_t loadBe32(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// An AES-ECB encryption context without padding over the shared ciphers.
class AesEcb {
public:
    // Allocation can fail here without notice; init() tests the pointer, so it must succeed before
    // encrypt() is called.
    AesEcb() : ctx_(EVP_CIPHER_CTX_new()) {}
    ~AesEcb() { EVP_CIPHER_CTX_free(ctx_); }
    AesEcb(const AesEcb &) = delete;
    AesEcb &operator=(const AesEcb &) = delete;

    // keyLength is in bytes. A length other than 16, 24 or 32 leaves cipher null and gives false,
    // the same result as an OpenSSL failure, so the caller has to look at the length again to tell
    // the two apart.
    bool init(const unsigned char *key, std::uint32_t keyLength) {
        const qbr::aes::EcbCiphers &ciphers = qbr::aes::ecbCiphers();
        const EVP_CIPHER *cipher = keyLength == 16   ? ciphers.aes128
                                   : keyLength == 24 ? ciphers.aes192
                                   : keyLength == 32 ? ciphers.aes256
                                                     : nullptr;
        return ctx_ != nullptr && cipher != nullptr && EVP_EncryptInit_ex(ctx_, cipher, nullptr, key, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    }

    // Encrypts blocks * 16 bytes.
    bool encrypt(const unsigned char *in, unsigned char *out, std::uint32_t blocks) {
        int length = 0;
        // With padding off and whole blocks as input, ECB returns all output from the update call,
        // so no final call is needed. Blocks do not chain, which lets one context serve the bulk
        // pass and the later tie breaks.
        return EVP_EncryptUpdate(ctx_, out, &length, in, static_cast<int>(blocks * kBlockLength)) == 1 &&
               length == static_cast<int>(blocks * kBlockLength);
    }

private:
    EVP_CIPHER_CTX *ctx_;
};

// Writes i big-endian into the last four bytes and zeros the other twelve: i = 0x01020304 ends the
// block with 01 02 03 04.
void counterBlock(std::uint32_t i, unsigned char *block) {
    std::fill(block, block + kBlockLength, 0);
    block[12] = static_cast<unsigned char>(i >> 24);
    block[13] = static_cast<unsigned char>(i >> 16);
    block[14] = static_cast<unsigned char>(i >> 8);
    block[15] = static_cast<unsigned char>(i);
}

} // namespace

// count must be the number of entries the table was allocated with, since it sets how many bytes
// are wiped. A null table is a no-op.
void qbr::prefix::freeTable(ZkMemoryCtx *memory, std::uint32_t **table, std::uint32_t count) {
    if (*table == nullptr)
        return;
    OPENSSL_cleanse(*table, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
    qbr::tableFree(memory, *table);
    *table = nullptr;
}

// *storage must be null or a table from the same memory context, because it is freed before the
// inputs are checked. It stays null until the new table is complete.
int CorxBuildPrefixDecryptTable(ZkMemoryCtx *memory, const unsigned char *key, std::uint32_t keyLength,
                                std::uint32_t largest, std::uint32_t **storage) {
    if (*storage != nullptr)
        qbr::tableFree(memory, *storage);
    *storage = nullptr;
    // Caps largest at 1048575, so count is at most 2^20 and the 32-bit byte sizes below, up to
    // count * 8 = 8 MiB, cannot overflow.
    if (largest >= (1u << qbr::prefix::kMaxBits))
        return ZK_ERROR_INVALID_INPUT;
    const std::uint32_t count = largest + 1;
    AesEcb aes;
    if (!aes.init(key, keyLength))
        return keyLength == 16 || keyLength == 24 || keyLength == 32 ? ZK_ERROR_GENERAL : ZK_ERROR_INVALID_INPUT;
    auto *table = static_cast<std::uint32_t *>(
        qbr::tableAlloc(memory, count * 4, ZK_MEM_FLAG_NONE, "CorxBuildPrefixDecryptTableRealloc", __LINE__));
    // Each entry carries its sort key (the first four bytes of AES_K(i)) in
    // the high half and i in the low half, so the sort moves plain words.
    qbr::SecureBuffer entries(memory);
    const bool haveEntries = entries.allocate(count * 8, "CorxPrefixTables", __LINE__);
    constexpr std::uint32_t kChunk = 1024; // counters encrypted per EVP call
    qbr::SecureBuffer work(memory);
    const bool haveWork = work.allocate(2 * kChunk * kBlockLength, "CorxPrefixTables", __LINE__);
    if (table == nullptr || !haveEntries || !haveWork) {
        if (table != nullptr)
            qbr::tableFree(memory, table);
        return ZK_ERROR_MEMORY;
    }

    auto *keyed = reinterpret_cast<std::uint64_t *>(entries.data());
    unsigned char *in = work.data();
    // The work buffer is split in two: counters in the first 16 KiB, their AES outputs in the
    // second.
    unsigned char *out = work.data() + kChunk * kBlockLength;
    for (std::uint32_t base = 0; base < count; base += kChunk) {
        // The last chunk may be short: count = 2500 gives chunks of 1024, 1024 and 452.
        const std::uint32_t blocks = std::min(kChunk, count - base);
        for (std::uint32_t j = 0; j < blocks; ++j)
            counterBlock(base + j, in + j * kBlockLength);
        if (!aes.encrypt(in, out, blocks)) {
            qbr::tableFree(memory, table);
            return ZK_ERROR_GENERAL;
        }
        for (std::uint32_t j = 0; j < blocks; ++j)
            keyed[base + j] = (std::uint64_t{loadBe32(out + j * kBlockLength)} << 32) | (base + j);
    }
    // Comparing whole words orders by the key half first; words with equal keys end up side by
    // side, ordered by i for now.
    std::sort(keyed, keyed + count);

    // Equal sort keys (about M^2 / 2^33 pairs) are ordered by the full
    // 16-byte outputs, so the order is that of the AES outputs whatever the
    // sorting method.
    bool aesFailed = false;
    // The casts drop the key half and leave i, from which both full outputs are computed again. A
    // comparator cannot return an error, so a failed encryption sets aesFailed, captured by
    // reference because std::sort may copy the lambda.
    auto byFullOutput = [&](std::uint64_t a, std::uint64_t b) {
        unsigned char blocks[2 * kBlockLength];
        unsigned char outputs[2 * kBlockLength];
        counterBlock(static_cast<std::uint32_t>(a), blocks);
        counterBlock(static_cast<std::uint32_t>(b), blocks + kBlockLength);
        if (!aes.encrypt(blocks, outputs, 2)) {
            aesFailed = true;
            return a < b;
        }
        const bool less = std::memcmp(outputs, outputs + kBlockLength, kBlockLength) < 0;
        OPENSSL_cleanse(outputs, sizeof outputs);
        return less;
    };
    // Finds each run of equal keys and sorts it again only if it has two or more entries. Keys 5,
    // 5, 9 give the run [0, 2), which is sorted, then [2, 3), which is left alone.
    for (std::uint32_t start = 0; start < count;) {
        std::uint32_t end = start + 1;
        while (end < count && (keyed[end] >> 32) == (keyed[start] >> 32))
            ++end;
        if (end - start > 1)
            std::sort(keyed + start, keyed + end, byFullOutput);
        start = end;
    }
    if (aesFailed) {
        qbr::tableFree(memory, table);
        return ZK_ERROR_GENERAL;
    }
    // The cast keeps the low half, i, so table[k] is the value of rank k.
    for (std::uint32_t k = 0; k < count; ++k)
        table[k] = static_cast<std::uint32_t>(keyed[k]);
    *storage = table;
    return 0;
}

// decryptTable must hold each value of [0, largest] exactly once, as its entries are used as
// indexes and every slot has to be filled.
int CorxBuildPrefixEncryptTableRealloc(ZkLibCtx *ctx, std::uint32_t largest, const std::uint32_t *decryptTable,
                                       std::uint32_t **storage) {
    ErrorSite err(ctx, nullptr, kSource, "CorxBuildPrefixEncryptTableRealloc");
    if (*storage != nullptr)
        qbr::tableFree(ctx->memory, *storage);
    *storage = static_cast<std::uint32_t *>(qbr::tableAlloc(ctx->memory, (largest + 1) * 4, ZK_MEM_FLAG_NONE,
                                                            "CorxBuildPrefixEncryptTableRealloc", __LINE__));
    if (*storage == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // For decryptTable {2, 0, 1} this sets slot 2 to 0, slot 0 to 1 and slot 1 to 2. The bound is
    // inclusive because the table has largest + 1 entries.
    for (std::uint32_t i = 0; i <= largest; ++i)
        (*storage)[decryptTable[i]] = i;
    return 0;
}

