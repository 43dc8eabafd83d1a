// prefiximpl.cpp - the prefix cipher's operations.
//
// The output-size step packs the text into the value x and the domain's
// largest value M; Update builds (or acquires from the cache) the tables of
// pi for that M, derives the tweak offset t and computes
// E(x) = pi((pi(x) + t) mod (M + 1)), or its inverse.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/prefix/prefix.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"

namespace {

// Goes into each error site of this file together with an operation name. That name can differ
// from the function's own: deriveSubkey reports as CorxDerivePrefixSubkey, and ensureEncryptTable
// as PrefixCipherUpdate.
constexpr const char *kSource = "qbr-core/crypto/algorithms/prefix/prefiximpl";

using qbr::ErrorSite;
using qbr::prefix::kDigestLength;

CorxPrefixOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxPrefixOwn>(classCtx); }

// Needs four readable bytes at p. Each byte is widened to 32 unsigned bits before its shift,
// because a first byte of 0x80 or more shifted by 24 would not fit a signed int. The bytes 00 01
// 00 02 give 65538.
std::uint32_t loadBe32(const unsigned char *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

// ---------------------------------------------------------------------------
// The object's tables.

int CorxBuildPrefixDecryptTableRealloc(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *,
                                       CorxPrefixTableRecord *record, std::uint32_t **storage) {
    ErrorSite err(ctx, object, kSource, "CorxBuildPrefixDecryptTableRealloc");
    CorxPrefixOwn *own = ownOf(qbr::cipherCtxOf(object));
    // A subkey in use takes precedence over the caller's key. buildTable makes the same choice for
    // the cache, so shared and own tables come from the same bytes.
    const unsigned char *key = own->subkeyLength != 0 ? own->subkey : own->keyCopy;
    const std::uint32_t keyLength = own->subkeyLength != 0 ? own->subkeyLength : own->keyLength;
    // Cleared before the build, so that after a failure the record holds no pointer to a table
    // that was being replaced.
    record->decryptTable = nullptr;
    if (int status = CorxBuildPrefixDecryptTable(ctx->memory, key, keyLength, record->largest, storage); status != 0)
        return err.raise(status, __LINE__);
    record->decryptTable = *storage;
    return 0;
}

// Only gives back a cache use and forgets the pointers. Tables the object owns stay allocated in
// ownEncrypt and ownDecrypt until releaseOwnTables frees them.
int CorxReleasePrefixCipherTable(ZkLibCtx *ctx, ZkAlgorithmObject *object, CorxFPECtx *fpe,
                                 CorxPrefixTableRecord *record) {
    ErrorSite err(ctx, object, kSource, "CorxReleasePrefixCipherTable");
    int status = 0;
    if (record->element != nullptr)
        status = CorxReleasePrefixCacheEntry(record->element, object, fpe);
    // The pointers are cleared even when the release failed, so a second call cannot give back the
    // same use twice. The failure is still returned.
    record->element = nullptr;
    record->encryptTable = nullptr;
    record->decryptTable = nullptr;
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

// ---------------------------------------------------------------------------
// The cipher.

namespace {

void dropKeyCopy(ZkMemoryCtx *memory, CorxPrefixOwn *own) {
    qbr::wipeFree(memory, own->keyCopy);
    own->keyCopy = nullptr;
    own->keyLength = 0;
}

// The object's own tables, sized for the record's M.
void releaseOwnTables(ZkMemoryCtx *memory, CorxPrefixOwn *own) {
    // The count comes from the record's M, so a caller must not change record.largest until this
    // has run; otherwise freeTable gets a size that does not match the tables.
    const std::uint32_t count = own->record.largest + 1;
    // With no cache element the record points into the object's own tables, so its pointers must
    // go with them. With an element they point into the cache's set and are left for
    // CorxReleasePrefixCipherTable.
    if (own->record.element == nullptr) {
        own->record.encryptTable = nullptr;
        own->record.decryptTable = nullptr;
    }
    qbr::prefix::freeTable(memory, &own->ownEncrypt, count);
    qbr::prefix::freeTable(memory, &own->ownDecrypt, count);
}

// SHA-256 of the parts through the object's SHA-256 object.
int digest(ZkAlgorithmObject *sha, std::initializer_list<std::pair<const unsigned char *, std::uint32_t>> parts,
           unsigned char *out) {
    // The first failure skips all later steps and is what the caller gets. Parts of length 0 are
    // passed over, so a missing tweak, whose pointer may be NULL, adds nothing to the hash.
    int status = ZkDigestInit(sha);
    for (const auto &part : parts)
        if (status == 0 && part.second != 0)
            status = ZkDigestUpdate(sha, part.first, part.second);
    ZkU32 length = 0;
    if (status == 0)
        status = ZkDigestFinal(sha, nullptr, 0, out, kDigestLength, &length);
    return status;
}

// Variant 1: subkey = SHA-256(0x00 || c || M in c big-endian bytes || key),
// cut to the key's length, and the AES object keyed with it.
int deriveSubkey(ZkAlgorithmObject *object, CorxPrefixOwn *own) {
    ErrorSite err(nullptr, object, kSource, "CorxDerivePrefixSubkey");
    // The subkey is the first keyLength bytes of one digest, so a key longer than the digest
    // cannot be served.
    if (own->keyCopy == nullptr || own->keyLength == 0 || own->keyLength > own->digestLength)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    unsigned char prefix[6] = {0};
    const std::uint32_t m = own->record.largest;
    // Counts the bytes M needs, with at least one even for M = 0. For M = 9999 (0x270F), m >> 8 is
    // 0x27 and m >> 16 is 0, so c ends at 2 and the hashed prefix is 00 02 27 0F. The array has
    // room for the largest case, two leading bytes and four of M.
    std::uint32_t c = 1;
    while (c < 4 && (m >> (8 * c)) != 0)
        ++c;
    prefix[1] = static_cast<unsigned char>(c);
    for (std::uint32_t i = 0; i < c; ++i)
        prefix[2 + i] = static_cast<unsigned char>(m >> (8 * (c - 1 - i)));
    int status = digest(own->sha256, {{prefix, 2 + c}, {own->keyCopy, own->keyLength}}, own->scratch);
    OPENSSL_cleanse(prefix, sizeof prefix);
    if (status != 0)
        return err.pass(status, __LINE__);
    std::memcpy(own->subkey, own->scratch, own->keyLength);
    OPENSSL_cleanse(own->scratch, sizeof own->scratch);
    // From here on the table builders pick the subkey instead of keyCopy. If keying the AES object
    // fails below, the length goes back to 0 and the subkey is wiped, so a half-finished
    // derivation is not used.
    own->subkeyLength = own->keyLength;

    // The AES object runs under the subkey too (through a temporary key).
    ZkKeyObject *key = nullptr;
    status = ZkCreateKeyObject(qbr::header(object)->libCtx, ZkKeyImplDefault, nullptr, &key);
    ZkItem item{own->subkey, own->subkeyLength};
    if (status == 0)
        status = ZkSetKeyParam(key, object->keyParam != nullptr ? object->keyParam : ZkKeyParamAES, &item);
    if (status == 0)
        status = ZkEncryptInit(own->aes, key);
    ZkDestroyKeyObject(&key);
    if (status != 0) {
        OPENSSL_cleanse(own->subkey, sizeof own->subkey);
        own->subkeyLength = 0;
        return err.pass(status, __LINE__);
    }
    return 0;
}

// Fills the record's table pointers from the library context's cache when it can, else from tables
// the object owns. The caller must have settled the subkey first, because the key chosen here
// decides both the table's content and which cache set is found.
int buildTable(ZkAlgorithmObject *object, CorxFPECtx *fpe, CorxPrefixOwn *own) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "CorxBuildPrefixCipherTable");
    const unsigned char *key = own->subkeyLength != 0 ? own->subkey : own->keyCopy;
    const std::uint32_t keyLength = own->subkeyLength != 0 ? own->subkeyLength : own->keyLength;
    // Reached without a key when Init found no AES key bytes or could not copy them.
    if (key == nullptr || keyLength == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no key");
    CorxPrefixTableRecord &record = own->record;
    auto *cache =
        static_cast<ZkPrefixCacheCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::PrefixCacheCtx)));
    // The cache's implementation installed its slots when it was made; a
    // cache without an acquire slot cannot share tables, so the object keeps
    // its own.
    if (qbr::isPrefixCacheCtx(cache) && cache->acquire != nullptr) {
        CorxPrefixCacheElement *element = nullptr;
        if (int status = cache->acquire(cache, object, key, keyLength, record.largest, &element); status != 0)
            return err.pass(status, __LINE__);
        // The element carries one use for this object, which keeps the set allocated even if the
        // cache delists it. CorxReleasePrefixCipherTable must give that use back.
        record.element = element;
        record.decryptTable = element->decryptTable;
        // May still be missing; built under the lock when needed.
        CorxLocalPrefixCacheCtx *local = element->owner;
        // A failed lock is no error here: encryptTable stays unset, and ensureEncryptTable asks
        // the element again when an encryption needs it. The pointer may be used after unlocking,
        // since a set's tables are freed only when its use count is 0.
        if (CorxLockPrefixCache(local) == 0) {
            record.encryptTable = element->encryptTable;
            CorxUnlockPrefixCache(local);
        }
        return 0;
    }
    // A leftover encrypt table would be the inverse of an earlier decrypt table, so it is dropped
    // before the new one is built.
    qbr::prefix::freeTable(ctx->memory, &own->ownEncrypt, record.largest + 1);
    if (int status = CorxBuildPrefixDecryptTableRealloc(ctx, object, fpe, &record, &own->ownDecrypt); status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// Computes t = (first four bytes of SHA-256(key || tweak), big-endian) mod (M + 1), so t lies in
// 0..M. The hash takes the caller's key, not the subkey, in either variant. The tables do not
// depend on the tweak, so a new tweak costs one hash and no rebuild. M + 1 is formed in 64 bits so
// that it cannot wrap to 0.
int computeTweak(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx, CorxPrefixOwn *own, std::uint32_t *t) {
    ErrorSite err(nullptr, object, kSource, "CorxPrefixCipherComputeTweak");
    if (own->keyCopy == nullptr || own->keyLength == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no key");
    unsigned char h[kDigestLength];
    const std::uint32_t tweakLength = classCtx->vector != nullptr ? classCtx->vectorLength : 0;
    int status = digest(own->sha256, {{own->keyCopy, own->keyLength}, {classCtx->vector, tweakLength}}, h);
    if (status != 0) {
        OPENSSL_cleanse(h, sizeof h);
        return err.pass(status, __LINE__);
    }
    *t = static_cast<std::uint32_t>(loadBe32(h) % (std::uint64_t{own->record.largest} + 1));
    OPENSSL_cleanse(h, sizeof h);
    return 0;
}

int ensureEncryptTable(ZkAlgorithmObject *object, CorxPrefixOwn *own) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "PrefixCipherUpdate");
    CorxPrefixTableRecord &record = own->record;
    // Set by an earlier encryption, or by buildTable when another object had already built the
    // shared table.
    if (record.encryptTable != nullptr)
        return 0;
    // The shared table is built at most once per set, because the build function tests for it
    // under the lock. It returns only a status, so the pointer is then read from the element under
    // the same lock.
    if (record.element != nullptr) {
        if (int status = CorxBuildPrefixCacheEncryptTable(ctx, record.element); status != 0)
            return err.pass(status, __LINE__);
        CorxLocalPrefixCacheCtx *local = record.element->owner;
        if (int status = CorxLockPrefixCache(local); status != 0)
            return err.pass(status, __LINE__);
        record.encryptTable = record.element->encryptTable;
        CorxUnlockPrefixCache(local);
        return 0;
    }
    // The encrypt table is derived from the decrypt table, not from the key, so
    // record.decryptTable must already be built.
    if (int status = CorxBuildPrefixEncryptTableRealloc(ctx, record.largest, record.decryptTable, &own->ownEncrypt);
        status != 0)
        return err.pass(status, __LINE__);
    record.encryptTable = own->ownEncrypt;
    return 0;
}

} // namespace

// Does more than report a size: it packs the input and leaves x in record.value and M in
// record.largest, which Update then works on. It must therefore run after Init and before each
// Update, with that Update's text.
int PrefixCipherEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                    ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "PrefixCipherEncDecGetOutputSize");
    // A value is processed whole: only the Final drivers' modes, which are
    // the packers' direction codes.
    if (mode != ZK_CIPHER_SIZE_ENCRYPT_FINAL && mode != ZK_CIPHER_SIZE_DECRYPT_FINAL)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    const std::uint32_t packerCode = qbr::fpecipher::packerCode(
        mode == ZK_CIPHER_SIZE_ENCRYPT_FINAL ? qbr::Direction::Encrypt : qbr::Direction::Decrypt);
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxPrefixOwn *own = ownOf(classCtx);
    if (fpe->PackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (input == nullptr || inputLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);

    // Both buffers start at the input's length; a packer doing integer
    // arithmetic may ask for more once.
    std::uint32_t capacity = std::max<std::uint32_t>(inputLength, 4);
    // One allocation serves both numbers: the value in the first half and the domain's largest
    // value in the second, each with room for capacity bytes.
    qbr::SecureBuffer first(ctx->memory);
    if (!first.allocate(2 * capacity, "CorxPrefixTables", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *value = first.data();
    unsigned char *domain = first.data() + capacity;
    std::uint32_t symbols = 0, valueLength = 0, domainLength = 0, bits = 0;
    int status = fpe->PackData(ctx, fpe, packerCode, kFPETextByFlags, &symbols, input, inputLength, value, capacity,
                               &valueLength, domain, &domainLength, &bits);
    qbr::SecureBuffer second(ctx->memory);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        // On this status the two lengths hold the sizes the packer wants. A size that already
        // fitted would make the retry pointless, and the 16 MiB limit keeps 2 * capacity within 32
        // bits. There is one retry; a second refusal is returned as it is.
        const std::uint32_t needed = std::max(valueLength, domainLength);
        if (needed <= capacity || needed > 0x1000000u)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        capacity = needed;
        if (!second.allocate(2 * capacity, "CorxPrefixTables", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        value = second.data();
        domain = second.data() + capacity;
        status = fpe->PackData(ctx, fpe, packerCode, kFPETextByFlags, &symbols, input, inputLength, value, capacity,
                               &valueLength, domain, &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    // The loops below read valueLength and domainLength bytes, so lengths beyond the buffers must
    // be refused first.
    if (valueLength > capacity || domainLength > capacity)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);

    // The library context's flag lifts only the lower limit. The upper one always holds, since the
    // tables have M + 1 entries.
    const bool allBits = (qbr::libCtxFlags(ctx) & ZK_LIBCTX_FLAG_FPE_ALL_BITS) != 0;
    if (bits < qbr::prefix::kMinBits && !allBits)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT, __LINE__);
    if (bits > qbr::prefix::kMaxBits)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG, __LINE__);

    // Both numbers are big-endian; read them whole, so that a packer writing
    // more than four bytes (leading zeros) still gives the right number and
    // one above 20 bits is refused.
    std::uint64_t x = 0, m = 0;
    for (std::uint32_t i = 0; i < valueLength; ++i)
        x = (x << 8) | value[i];
    for (std::uint32_t i = 0; i < domainLength; ++i)
        m = (m << 8) | domain[i];
    if (m >= (1u << qbr::prefix::kMaxBits) || (valueLength > 8 && x != 0) || domainLength > 8)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG, __LINE__);
    CorxPrefixTableRecord &record = own->record;
    // Clamped rather than cut: cutting 0x100000005 to 32 bits would give 5, a valid-looking value.
    // The clamped number exceeds any M accepted above, so Update refuses it.
    record.value = x > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x);
    // With the same M and key the tables are kept for the next value. Otherwise the order matters:
    // the cache use goes first, which also clears record.element, then the own tables are freed by
    // the old M, and only then is the new M stored.
    if (static_cast<std::uint32_t>(m) != record.largest) {
        CorxReleasePrefixCipherTable(ctx, object, fpe, &record);
        releaseOwnTables(ctx->memory, own);
        record.largest = static_cast<std::uint32_t>(m);
    }
    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    // Uses the packer's symbol count when it gave one, else the input length times the packed
    // unit, with a unit of 0 counted as 1.
    std::uint32_t size = symbols != 0 ? symbols : inputLength * unit;
    *outputSize = std::max(size, domainLength);
    *leftover = 0;
    return 0;
}

// Keeps a copy of the key bytes and compares it with the new key. Initialising again with the same
// key leaves the copy, the subkey and the tables in place, so the costly build is not repeated.
int PrefixCipherInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "PrefixCipherInit");
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxPrefixOwn *own = ownOf(classCtx);
    ZkItem *bytes = nullptr;
    const int keyStatus = ZkGetKeyParam(key, ZkKeyParamAES, reinterpret_cast<void **>(&bytes));
    // No usable AES bytes: everything tied to the former key is dropped. Variant 1 then fails
    // below for want of a key copy; otherwise the AES object's own initialisation decides the
    // result.
    if (keyStatus != 0 || bytes == nullptr || bytes->data == nullptr || bytes->len == 0) {
        releaseOwnTables(ctx->memory, own);
        dropKeyCopy(ctx->memory, own);
        own->record.largest = 0;
    } else if (own->keyCopy == nullptr || own->keyLength != bytes->len ||
               CRYPTO_memcmp(own->keyCopy, bytes->data, bytes->len) != 0) {
        releaseOwnTables(ctx->memory, own);
        dropKeyCopy(ctx->memory, own);
        // A changed key makes the next output-size step see a changed M and
        // let go of the tables built with the old key.
        own->record.largest = 0;
        own->keyCopy = static_cast<unsigned char *>(
            qbr::tableAlloc(ctx->memory, bytes->len, ZK_MEM_FLAG_NONE, "PrefixCipherInit", __LINE__));
        // dropKeyCopy has already set keyLength to 0, so a failure here leaves the object plainly
        // without a key.
        if (own->keyCopy == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memcpy(own->keyCopy, bytes->data, bytes->len);
        own->keyLength = bytes->len;
    }
    if (key != nullptr) {
        fpe->keyNumber = key->keyNumber;
        fpe->secondKeyNumber = key->secondKeyNumber;
    }
    // Variant 1 cannot key the AES object yet: its subkey depends on M, which is known only after
    // the output-size step. deriveSubkey does it during Update.
    if (own->variant == 1)
        return own->keyCopy != nullptr ? 0 : err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    return err.pass(ZkEncryptInit(own->aes, key), __LINE__);
}

// The text arguments are unused, since the packed value already waits in the record. Missing
// tables are built first, then the tweak offset is applied between two table lookups and the
// result is unpacked into output.
int PrefixCipherUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *, ZkU32,
                       unsigned char *output, ZkU32 *written) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ErrorSite err(ctx, object, kSource, "PrefixCipherUpdate");
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxPrefixOwn *own = ownOf(classCtx);
    CorxPrefixTableRecord &record = own->record;
    // Outside an encryption's states the object decrypts.
    qbr::Direction direction = qbr::Direction::Decrypt;
    qbr::fpecipher::directionOf(object, &direction);
    *written = 0;

    // A missing decrypt table marks a new key or a new M. The old subkey is wiped before
    // rebuilding, because a nonzero subkeyLength would make the builders prefer it.
    if (record.decryptTable == nullptr) {
        OPENSSL_cleanse(own->subkey, sizeof own->subkey);
        own->subkeyLength = 0;
        if (own->variant == 1)
            if (int status = deriveSubkey(object, own); status != 0)
                return err.pass(status, __LINE__);
        if (int status = buildTable(object, fpe, own); status != 0) {
            record.decryptTable = nullptr;
            record.encryptTable = nullptr;
            return err.pass(status, __LINE__);
        }
    }
    std::uint32_t t = 0;
    if (int status = computeTweak(object, classCtx, own, &t); status != 0)
        return err.pass(status, __LINE__);

    const std::uint32_t m = record.largest;
    const std::uint64_t size = std::uint64_t{m} + 1;
    // Also guards the table lookups below, whose valid indexes are 0..M.
    if (record.value > m)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value above the domain");
    std::uint32_t g = 0;
    if (direction == qbr::Direction::Encrypt) {
        if (int status = ensureEncryptTable(object, own); status != 0)
            return err.pass(status, __LINE__);
        // Both terms are at most M, so one subtraction is enough to reduce the sum. With M = 9,
        // pi(x) = 7 and t = 5, s is 12, becomes 2, and the result is pi(2).
        std::uint64_t s = std::uint64_t{record.encryptTable[record.value]} + t;
        if (s >= size)
            s -= size;
        g = record.encryptTable[s];
    } else {
        // Undoes the encryption. In the same example the first lookup gives 2; as 2 < 5, the size
        // 10 is added, and 12 - 5 = 7 leads back to x. Adding first keeps the unsigned subtraction
        // from wrapping.
        std::uint64_t s = record.decryptTable[record.value];
        if (s < t)
            s += size;
        g = record.decryptTable[s - t];
    }
    if (g > m)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // The unpacker gets the result as four big-endian bytes whatever M is, so 9999 goes in as 00
    // 00 27 0F.
    unsigned char bytes[4] = {static_cast<unsigned char>(g >> 24), static_cast<unsigned char>(g >> 16),
                              static_cast<unsigned char>(g >> 8), static_cast<unsigned char>(g)};
    const int status = fpe->UnpackData(ctx, fpe, qbr::fpecipher::packerCode(direction), kFPETextByFlags, bytes, 4,
                                       fpe->symbolCount, output, written);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return err.pass(status, __LINE__);
}

int PrefixCipherClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    auto *algorithm = static_cast<ZkAlgorithmObject *>(object);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    auto *cipher = static_cast<CorxCipherClassCtx *>(classCtx);
    CorxPrefixOwn *own = ownOf(cipher);
    ZkDestroyAlgorithmObject(&own->aes);
    ZkDestroyAlgorithmObject(&own->sha256);
    // Must come before releaseOwnTables, which clears the record's pointers only when no element
    // is set. Its status is dropped so that the rest of the cleanup still runs.
    CorxReleasePrefixCipherTable(ctx, algorithm, qbr::fpeCtxOf(cipher), &own->record);
    releaseOwnTables(ctx->memory, own);
    dropKeyCopy(ctx->memory, own);
    OPENSSL_cleanse(own->subkey, sizeof own->subkey);
    // Comes last because the own fields used above lie in the same class-context block, behind the
    // common head.
    return CorxFPECipherClassCtxDestroy(object, classCtx);
}
