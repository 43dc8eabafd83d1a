// cbcimpl.cpp - cipher block chaining (NIST SP 800-38A section 6.2) on top
// of a block cipher's ECB functions.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/algorithms/cbc/evp_feedback.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/cbc/cbcimpl";

using qbr::feedback::EvpMode;
using qbr::feedback::EvpRunner;

using FinalizeFunction = int (*)(ZkAlgorithmObject *object, ZkU32 event);

struct CbcCtx {
    std::uint32_t runState;
    std::uint32_t blockLength;
    unsigned char *vector;
    unsigned char *chain;
    CorxEncDecInit encryptInit;
    CorxEncDecUpdate encryptUpdate;
    CorxEncDecInit decryptInit;
    CorxEncDecUpdate decryptUpdate;
    unsigned char *saved;
    // AES only: the cipher's own Finalize, and EVP running CBC whole (see
    // evp_feedback.h).  evpInStep: the EVP context's vector is chain.
    // runner holds a key copy and its memory is wiped with this context.
    FinalizeFunction innerFinalize;
    bool onEvp;
    bool evpInStep;
    std::uint64_t runBytes; // decrypted since Init, to key EVP for long streams
    EvpRunner runner;
    // chaining block, vector copy and saved block follow
};

CbcCtx *cbcOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = qbr::block::classOf(object);
    return block == nullptr ? nullptr : static_cast<CbcCtx *>(block->record.feedbackCtx);
}

// Each Init restarts the chain from the vector at the first Update.
void startIfFresh(CbcCtx *cbc) {
    if (cbc->runState == kRunFresh) {
        std::memcpy(cbc->chain, cbc->vector, cbc->blockLength);
        cbc->runState = kRunRunning;
        cbc->evpInStep = false;
        cbc->runBytes = 0;
    }
}

// out = a ^ b over length bytes, sixteen at a time; out may be a or b.
using Lane = unsigned char __attribute__((vector_size(16)));

void xorBytes(unsigned char *out, const unsigned char *a, const unsigned char *b, std::size_t length) {
    std::size_t i = 0;
    for (; i + 64 <= length; i += 64) {
        Lane x[4], y[4];
        std::memcpy(x, a + i, 64);
        std::memcpy(y, b + i, 64);
        for (int j = 0; j < 4; ++j)
            x[j] ^= y[j];
        std::memcpy(out + i, x, 64);
    }
    for (; i + 16 <= length; i += 16) {
        Lane x, y;
        std::memcpy(&x, a + i, 16);
        std::memcpy(&y, b + i, 16);
        x ^= y;
        std::memcpy(out + i, &x, 16);
    }
    for (; i < length; ++i)
        out[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

// A run of at least this many bytes is worth keying the EVP context for;
// once keyed, any whole block goes there.
constexpr std::uint32_t kEvpRunThreshold = 128;
// Separate-buffer decryption unchains this many bytes at a time behind one
// ECB call, while they are still in the first-level cache...
constexpr std::uint32_t kUnchainChunk = 16384;
// ...unless EVP's CBC decryption, which unchains as it goes, can take the
// run: for AES, whose own schedule is made only when a block is first run
// through it, keying EVP instead costs nothing extra, so a run as long as
// kEvpRunThreshold goes there, and so does a stream of short runs once it
// has come this far since Init.
constexpr std::uint32_t kEvpDecryptThreshold = 32768;

// After the cipher's own Init accepted the key: the EVP side takes a copy.
void rememberKey(CbcCtx *cbc, ZkKeyObject *key, bool encrypting) {
    if (cbc->onEvp)
        qbr::feedback::remember(cbc->runner, EvpMode::Cbc, encrypting, key);
}

int CBCEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CbcCtx *cbc = cbcOf(object);
    cbc->runState = kRunFresh;
    qbr::feedback::forget(cbc->runner);
    if (int status = cbc->encryptInit(object, key); status != 0)
        return status;
    rememberKey(cbc, key, true);
    return 0;
}

int CBCDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CbcCtx *cbc = cbcOf(object);
    cbc->runState = kRunFresh;
    qbr::feedback::forget(cbc->runner);
    if (int status = cbc->decryptInit(object, key); status != 0)
        return status;
    rememberKey(cbc, key, false);
    return 0;
}

// Whether a run of whole blocks goes to EVP: an AES key for it, buffers that
// are the same or apart, and either a keyed context or a run long enough.
bool useEvp(const CbcCtx *cbc, const unsigned char *input, ZkU32 whole, const unsigned char *output) {
    return cbc->runner.haveKey && whole > 0 &&
           (cbc->runner.keyed || whole >= kEvpRunThreshold || cbc->runBytes >= kEvpDecryptThreshold) &&
           qbr::feedback::sameOrApart(input, output, whole);
}

// Whole blocks through the EVP context: the chain goes in as its vector
// (only when the two have drifted apart) and the last ciphertext block comes
// back out as the chain.  False when EVP refused.
bool evpBlocks(CbcCtx *cbc, const unsigned char *input, ZkU32 whole, unsigned char *output, bool encrypting) {
    const std::uint32_t e = cbc->blockLength;
    if (!cbc->evpInStep) {
        if (!qbr::feedback::start(cbc->runner, cbc->chain))
            return false;
        cbc->evpInStep = true;
    }
    unsigned char last[16];
    if (!encrypting)
        std::memcpy(last, input + whole - e, e); // before an in-place run overwrites it
    if (!qbr::feedback::run(cbc->runner, input, whole, output)) {
        cbc->evpInStep = false;
        return false;
    }
    std::memcpy(cbc->chain, encrypting ? output + whole - e : last, e);
    return true;
}

int CBCEncryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                     unsigned char *output, ZkU32 *written) {
    CbcCtx *cbc = cbcOf(object);
    const std::uint32_t e = cbc->blockLength;
    *written = 0;
    startIfFresh(cbc);
    const ZkU32 whole = length - length % e;
    if (useEvp(cbc, input, whole, output)) {
        if (!evpBlocks(cbc, input, whole, output, true))
            return qbr::ErrorSite(nullptr, object, kSource, "CBCEncryptUpdate").raise(ZK_ERROR_GENERAL, __LINE__);
        *written = whole;
        return 0;
    }
    cbc->evpInStep = false;
    for (ZkU32 offset = 0; length - offset >= e; offset += e) {
        xorBytes(cbc->chain, cbc->chain, input + offset, e);
        ZkU32 done = 0;
        if (int status = cbc->encryptUpdate(object, random, cbc->chain, e, cbc->chain, &done); status != 0)
            return status;
        std::memcpy(output + offset, cbc->chain, e);
        *written += e;
    }
    return 0;
}

// Works in place: block by block, the ciphertext block is saved before its
// output overwrites it (or, for AES, one EVP run).  Into a separate buffer
// the cipher decrypts a chunk of blocks in one call and each block is then
// unchained against the ciphertext block before it, still intact in input.
// The cipher's update must take any whole number of blocks (every cipher of
// the class does).
int CBCDecryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                     unsigned char *output, ZkU32 *written) {
    CbcCtx *cbc = cbcOf(object);
    const std::uint32_t e = cbc->blockLength;
    *written = 0;
    startIfFresh(cbc);
    const ZkU32 whole = length - length % e;
    const bool apart = input != output && qbr::feedback::sameOrApart(input, output, whole);
    cbc->runBytes += whole;
    const bool evpRun = cbc->runner.haveKey && (cbc->runner.keyed || whole >= kEvpRunThreshold ||
                                                cbc->runBytes >= kEvpDecryptThreshold);
    if (whole > e && apart && !evpRun) {
        const std::uint32_t chunk = kUnchainChunk - kUnchainChunk % e;
        for (ZkU32 offset = 0; offset < whole;) {
            const ZkU32 part = whole - offset < chunk ? whole - offset : chunk;
            ZkU32 done = 0;
            if (int status = cbc->decryptUpdate(object, random, input + offset, part, output + offset, &done);
                status != 0)
                return status;
            xorBytes(output + offset, output + offset, cbc->chain, e);
            xorBytes(output + offset + e, output + offset + e, input + offset, part - e);
            std::memcpy(cbc->chain, input + offset + part - e, e);
            offset += part;
            *written = offset;
        }
        cbc->evpInStep = false;
        return 0;
    }
    if (useEvp(cbc, input, whole, output)) {
        if (!evpBlocks(cbc, input, whole, output, false))
            return qbr::ErrorSite(nullptr, object, kSource, "CBCDecryptUpdate").raise(ZK_ERROR_GENERAL, __LINE__);
        *written = whole;
        return 0;
    }
    cbc->evpInStep = false;
    for (ZkU32 offset = 0; length - offset >= e; offset += e) {
        std::memcpy(cbc->saved, input + offset, e);
        ZkU32 done = 0;
        if (int status = cbc->decryptUpdate(object, random, cbc->saved, e, output + offset, &done); status != 0)
            return status;
        xorBytes(output + offset, output + offset, cbc->chain, e);
        std::memcpy(cbc->chain, cbc->saved, e);
        *written += e;
    }
    return 0;
}

// Whatever the event, the EVP key schedule goes with the cipher's own.
int CBCFinalize(ZkAlgorithmObject *object, ZkU32 event) {
    CbcCtx *cbc = cbcOf(object);
    if (cbc == nullptr)
        return 0;
    qbr::feedback::forget(cbc->runner);
    return cbc->innerFinalize != nullptr ? cbc->innerFinalize(object, event) : 0;
}

int destroyCbc(ZkObject *object, void *context) {
    if (context != nullptr)
        qbr::feedback::release(static_cast<CbcCtx *>(context)->runner);
    qbr::wipeAndFree(object, context);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkFeedbackCBC(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    const ZkFeedbackInfo *feedback = nullptr;
    CorxBlockClassCtx *block = nullptr;
    auto entry = qbr::block::feedbackEntry(kSource, "ZkFeedbackCBC", object, info, selector, feedback, block);
    return entry.run([&](qbr::ErrorSite &) {
        CorxCipherClassCtx &cls = block->cls;
        const std::uint32_t e = cls.plaintextBlockSize;
        auto *cbc = static_cast<CbcCtx *>(
            qbr::block::allocZeroed(object, sizeof(CbcCtx) + 3 * e, "SetObjectCBC", __LINE__));
        if (cbc == nullptr)
            return qbr::ErrorSite(nullptr, object, kSource, "SetObjectCBC").raise(ZK_ERROR_MEMORY, __LINE__);
        auto *blocks = reinterpret_cast<unsigned char *>(cbc + 1);
        cbc->runState = kRunFresh;
        cbc->blockLength = e;
        cbc->chain = blocks;
        cbc->vector = blocks + e;
        cbc->saved = blocks + 2 * e;
        std::memcpy(cbc->vector, feedback->vector.data, e);
        cbc->encryptInit = cls.EncryptInit;
        cbc->encryptUpdate = cls.EncryptUpdate;
        cbc->decryptInit = cls.DecryptInit;
        cbc->decryptUpdate = cls.DecryptUpdate;
        block->record.feedbackCtx = cbc;
        block->record.feedbackCtxDestroy = destroyCbc;
        // AES: the whole-run path (evp_feedback.h).
        cbc->onEvp = qbr::feedback::runsOnEvp(object) && e == 16;
        if (cbc->onEvp) {
            cbc->innerFinalize = cls.Finalize;
            cls.Finalize = CBCFinalize;
        }
        cls.EncryptInit = CBCEncryptInit;
        cls.EncryptUpdate = CBCEncryptUpdate;
        cls.DecryptInit = CBCDecryptInit;
        cls.DecryptUpdate = CBCDecryptUpdate;
        qbr::block::installFeedback(object, block, cbc->vector, ZK_FEEDBACK_CBC, false);
        return 0;
    });
}
