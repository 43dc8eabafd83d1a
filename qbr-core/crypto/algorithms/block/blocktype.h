// blocktype.h - the generic block-cipher class: a cipher, an optional
// feedback mode (NIST SP 800-38A CBC, CFB, OFB) and an optional padding
// (PKCS#5, RFC 8018 section 6.1.1), assembled into one cipher class context.
//
// The public surface (infos, feedback and padding implementations, AES) is
// in quiblumo/zk_block_cipher.h.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_types.h"

#include "quiblumo/zk_block_cipher.h"

using CorxCipherSetter = int (*)(ZkAlgorithmObject *object, void *cipherInfo, std::uint32_t selector);
using CorxEncDecInit = int (*)(ZkAlgorithmObject *object, ZkKeyObject *key);
using CorxEncDecUpdate = int (*)(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                 ZkU32 length, unsigned char *output, ZkU32 *written);

// The block-cipher record, the inner record of the class context.
struct CorxBlockCipherRecord {
    void *cipherCtx;
    CorxContextDestroy cipherCtxDestroy;
    void *feedbackCtx;
    CorxContextDestroy feedbackCtxDestroy;
    // Key size in bits of the last successful Init, 0 before any: lets the
    // DER coders name an AES object with the identifier of its key size.
    std::uint32_t keyBits;
    // CFB segment size in bits as accepted at set-up; 0 for other modes.
    std::uint32_t feedbackBits;
};

// The class context and its record in one allocation.
struct CorxBlockClassCtx {
    CorxCipherClassCtx cls;
    CorxBlockCipherRecord record;
};

// Set-up stages.
inline constexpr std::uint32_t kStageCipherRunning = 1;
inline constexpr std::uint32_t kStageCipherSet = 2;
inline constexpr std::uint32_t kStageFeedbackSet = 4;
inline constexpr std::uint32_t kStagePaddingSet = 8;

// Feedback run states.
inline constexpr std::uint32_t kRunFresh = 1;
inline constexpr std::uint32_t kRunRunning = 2;

// Builds the block cipher on a fresh algorithm object (see the class notes).
int CorxAlgorithmSetBlockCipher(ZkAlgorithmObject *object, CorxCipherSetter setter, const ZkBlockCipherInfo *info);

namespace qbr::block {

// The class context and record of a block cipher, or NULL.
CorxBlockClassCtx *classOf(ZkAlgorithmObject *object);
// Records the key size of a successful Init (ignored for anything that is
// not a block cipher), and reads it back (0: none recorded yet).
void recordKeyBits(ZkAlgorithmObject *object, std::uint32_t keyBits);
std::uint32_t keyBitsOf(ZkAlgorithmObject *object);
// The CFB segment size in bits of a CFB object, else 0.
std::uint32_t feedbackBitsOf(ZkAlgorithmObject *object);
// A zeroed block of the object's memory table, NULL on failure.
void *allocZeroed(ZkAlgorithmObject *object, std::uint32_t size, const char *function, std::uint32_t line);

// Marks an algorithm object unusable (anything else is left alone): the
// failure hook of the feedback and padding set-ups.
void markUnusable(void *object);

// The entry of the three feedback set-ups, with the checks they share, in
// their order: the selector (ZK_ERROR_INVALID_TYPE), object and info present
// (ZK_ERROR_INVALID_ASSOCIATED_INFO), a block cipher (ZK_ERROR_INVALID_TYPE),
// the cipher set and no mode yet (ZK_ERROR_INVALID_SET), equal block sizes
// above 1 (ZK_ERROR_INVALID_SET), a vector of the block length
// (ZK_ERROR_INVALID_ASSOCIATED_INFO).  When they pass, feedback and block are
// filled for the body.  Any failure, of a check or of the body, leaves the
// object unusable.
qbr::Entry feedbackEntry(const char *source, const char *function, ZkAlgorithmObject *object, void *info,
                         ZkU32 selector, const ZkFeedbackInfo *&feedback, CorxBlockClassCtx *&block);

// The last step of every feedback set-up, once the mode has installed its
// functions: the mode's vector (of the cipher's block length) becomes the
// object's, the stage moves on and the variant names the mode.  A stream mode
// (CFB, OFB) also makes the class one of 1-byte blocks.
void installFeedback(ZkAlgorithmObject *object, CorxBlockClassCtx *block, unsigned char *vector,
                     std::uint8_t feedbackMode, bool streamMode);

} // namespace qbr::block
