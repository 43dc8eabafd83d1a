// p7object.h - the PKCS #7 object, its reader and writer records, the
// state words and the internal calls the content types share.
//
// One object is one writer or one reader of one content type.  The drivers
// (p7write.cpp, p7read.cpp) check the object, handle the ContentInfo header
// in front of every content and the chain of inner objects, account the
// lengths, and call the slots of the content type's record.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;

namespace qbr::p7 {

// State words (compared whole).  Bits: writer, reader; created, init run,
// lengths fixed, content under way, finished; content-type groups.
inline constexpr ZkU32 kWriter = 0x00800000;
inline constexpr ZkU32 kReader = 0x00400000;
inline constexpr ZkU32 kCreated = 0x00008000;
inline constexpr ZkU32 kInitRun = 0x00004000;
inline constexpr ZkU32 kLengthsFixed = 0x00002000;
inline constexpr ZkU32 kContent = 0x00001000;
inline constexpr ZkU32 kFinished = 0x00000800;
inline constexpr ZkU32 kPhaseMask = kCreated | kInitRun | kLengthsFixed | kContent | kFinished;

inline constexpr ZkU32 kGroupSigned = 0x00100000;
inline constexpr ZkU32 kGroupData = 0x00200000;
inline constexpr ZkU32 kGroupEnveloped = 0x00080000;
inline constexpr ZkU32 kGroupDigested = 0x00040000;
inline constexpr ZkU32 kGroupEncrypted = 0x00020000;

inline constexpr ZkU32 kReaderCreated = kReader | kCreated;        // 0x408000
inline constexpr ZkU32 kReaderStarted = kReader | kInitRun;        // 0x404000
inline constexpr ZkU32 kReaderPrefixOid = kReaderStarted | 1;      // 0x404001
inline constexpr ZkU32 kReaderPrefixInner = kReaderStarted | 2;    // 0x404002
inline constexpr ZkU32 kReaderContent = kReader | kContent;        // 0x401000
inline constexpr ZkU32 kReaderFinished = kReader | kFinished;      // 0x400800

// Content-kind words.
inline constexpr ZkU32 kKindFixedReader = 0x4000; // | n: a reader of one type
inline constexpr ZkU32 kKindAny = 0x8000;         // the generic reader before the header
inline constexpr ZkU32 kKindDetected = 0xC000;    // | n: the generic reader after it

// Readers nest at most this many parent links deep.
inline constexpr ZkU32 kMaxNesting = 16;

// The content-type identifier 1.2.840.113549.1.7.n: these 8 octets and n.
inline constexpr std::uint8_t kPkcs7Arc[8] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
inline constexpr ZkU32 kOidContentLength = 9;

// Of `clear` decrypted bytes of an inner content of type `innerOid` (its
// 9 octets), how many the nested reader may take before the last block is
// decrypted.  The inner length is known only with the padding of the last
// block.  A structured inner content (SignedData and the like) checks that
// its last section ends its content: its last 64 KiB wait for the last
// block, so that it meets them with its true length, and so that a damaged
// last block shows as bad padding, never as a damaged inner content.  A
// last section that begins earlier waits in its reader, or is checked once
// the length is known (lengthPending of the inner reader's record).  Data
// takes them all.
inline ZkU32 clearBeforeLastBlock(const std::uint8_t *innerOid, ZkU32 clear) {
    constexpr ZkU32 kStructuredHoldBack = 64 * 1024;
    if (innerOid[kOidContentLength - 1] == ZK_PKCS7_DATA)
        return clear;
    return clear > kStructuredHoldBack ? clear - kStructuredHoldBack : 0;
}

// Room for incoming octets after the held octets (starting at start) of a
// decrypting reader's plaintext buffer of size octets: the held octets move
// to the front only when the room after them runs short, into a larger
// buffer (up to 256 KiB more than it must hold, at most limit) when the
// whole one is, so that the octets still owed to the nested reader move
// once per that much input, not on every call.  The old buffer is wiped
// when it goes.  ZK_ERROR_INVALID_INPUT_LENGTH when held + incoming passes
// limit, ZK_ERROR_MEMORY when no block can be had (not recorded; buffer,
// size and start unchanged).  function names the allocation.
int reserveStaging(ZkMemoryCtx *memory, std::uint8_t *&buffer, ZkU32 &size, ZkU32 &start, ZkU32 held,
                   std::uint64_t incoming, std::uint64_t limit, const char *function);

} // namespace qbr::p7

// Destroys a content-type context: destroy(object, context).
using CorxP7CtxDestroy = void (*)(ZkPkcs7Object *object, void *context);

using CorxP7ReadInitSlot = int (*)(ZkPkcs7Object *object);
// (object, input, length, consumed, output, size, outLength)
using CorxP7ReadSlot = int (*)(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
using CorxP7VerifySlot = int (*)(ZkPkcs7Object *object, ZkU32 signer, void *policy, void *storage, void *transport,
                                 void *certVerify, void *checkInfo, void *failures, ZkU32 *verified);
using CorxP7WriteInitSlot = int (*)(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                    ZkTransportCtx *transport, ZkRandomObject *random);
// (object, random, input, length, output, size, outLength).  A NULL input
// is a length query: *outLength receives the output of length bytes and the
// answer is ZK_ERROR_BUFFER_TOO_SMALL (a final query may answer 0 for no
// output); nothing else changes but the writer's total, which the first
// update query of a content writer fixes.
using CorxP7WriteSlot = int (*)(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input,
                                ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);

struct CorxP7ReadInfoStruct {
    ZkU32 innerTag;             // 0x30, or 0x04 for Data
    std::uint64_t declaredLen;  // content length from the header or the parent
    std::uint64_t contentRead;  // bytes handed to the slots so far
    ZkDerCoder *coders;
    ZkU32 coderCount;
    ZkIdentitySchemaDecode *decoders;
    ZkU32 decoderCount;
    ZkMpIntCtx *mpCtx;          // a held reference, or NULL
    CorxP7ReadInitSlot readInit;
    CorxP7ReadSlot readUpdate;
    CorxP7ReadSlot readFinal;
    CorxP7VerifySlot verifySignerInfo;
    CorxDerElement element;     // header reader, and the content readers'
    ZkU32 stageBytes;           // header bytes taken in the current step
    std::uint64_t outerLen;     // the ContentInfo's content length
    // Set by a parent that decrypts the content while its last block is
    // still to come: declaredLen then still counts that block's padding.  A
    // check that an element ends the content then waits for the length
    // (the SignedData signer infos, held whole anyway) or, where waiting
    // would hold the bulk of the content (the encrypted content of an
    // inner EnvelopedData or EncryptedData), is owed: StageReader::endsBody.
    std::uint8_t lengthPending;
    // The content length that such an element ends, compared by the
    // driver once the length is known.
    std::uint8_t endOwed;
    std::uint64_t owedLength;
};

struct CorxP7WriteInfoStruct {
    std::uint64_t dataLen;      // bytes this writer receives (an outer one: its inner writer's output)
    std::uint64_t received;
    std::uint64_t totalLen;     // whole output, header included, once fixed
    ZkU32 dataLen32;            // as given by ZkPkcs7ParamDataLen
    std::uint8_t *prefix;       // the ContentInfo header (owned)
    ZkU32 prefixLen;
    std::uint8_t *innerOut;     // the inner writer's output of one call (owned, kept between calls, wiped when freed)
    ZkU32 innerOutSize;
    CorxP7WriteInitSlot writeInit;
    CorxP7WriteSlot writeUpdate;
    CorxP7WriteSlot writeFinal;
};

struct ZkPkcs7Object {
    CorxObjectHeader header;
    void *contentCtx;
    CorxP7CtxDestroy contentCtxDestroy;
    ZkU32 state;
    ZkU32 contentKind;
    CorxP7ReadInfoStruct *readInfo;
    CorxP7WriteInfoStruct *writeInfo;
    ZkPkcs7NestedContent nested;  // kind and inner object (not owned unless ownedInner)
    ZkPkcs7Object *ownedInner;
    ZkPkcs7Object *parent;
};

static_assert(qbr::hasObjectLayout<ZkPkcs7Object>());

namespace qbr::p7 {

inline bool isPkcs7(const void *object) {
    return qbr::isKind(static_cast<const ZkObject *>(object), qbr::ObjectKind::Pkcs7);
}
inline bool isWriter(const ZkPkcs7Object *object) { return (object->state & kWriter) != 0; }
inline bool isReader(const ZkPkcs7Object *object) { return (object->state & kReader) != 0; }
inline ZkLibCtx *ctxOf(const ZkPkcs7Object *object) { return object->header.libCtx; }
inline ZkMemoryCtx *memoryOf(const ZkPkcs7Object *object) { return object->header.libCtx->memory; }

// Number of parent links above a reader.
ZkU32 nestingDepth(const ZkPkcs7Object *object);

// The entry of a PKCS #7 Impl: the set selector (ZK_ERROR_INVALID_TYPE), a
// PKCS #7 object at *object (ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_P7_OBJ)
// that no Impl has filled yet (ZK_ERROR_INVALID_P7_OBJ).
qbr::Entry implEntry(const char *source, const char *function, ZkPkcs7Object **object, ZkU32 selector);

// Offers a content-type identifier (9 octets) to each coder (801, 812) until
// one answers 0 with a new reader; ZK_ERROR_UNSUPPORTED when none does.
// Another answer than 0 and ZK_ERROR_UNKNOWN_BER stops the walk.
int offerContentType(ZkPkcs7Object *asking, const std::uint8_t *oid, ZkDerCoder *coders, ZkU32 count,
                     ZkPkcs7Object **reader);

// A coder list: the given one (or the library context's when empty) with the
// extra coders appended, in one block of ctx's memory (freed by the caller).
// ZK_ERROR_NO_DER_CODERS when neither gives a list; ZK_ERROR_MEMORY.
int buildCoderList(ZkLibCtx *ctx, ZkDerCoder *given, ZkU32 givenCount, const ZkDerCoder *extra, ZkU32 extraCount,
                   ZkDerCoder **list, ZkU32 *count);

// A copy of the schema decoders a reader uses: the given ones, or the library
// context's when none are given, in one block of ctx's memory (freed by the
// caller).  ZK_ERROR_NO_SCHEMA_DECODERS when neither has any; ZK_ERROR_MEMORY.
int buildDecoderList(ZkLibCtx *ctx, ZkIdentitySchemaDecode *given, ZkU32 givenCount, ZkIdentitySchemaDecode **list,
                     ZkU32 *count);

// The multiple-precision context a new reader takes: given's (given NULL or
// a ZkPkcs7ReadInfo), else the library context's; borrowed, no reference
// taken.  Returns 0; ZK_ERROR_NO_MATH_LIBRARY when there is none;
// ZK_ERROR_INVALID_MP_INT_CTX for an object of another kind.
int readerMpCtx(ZkLibCtx *ctx, const ZkPkcs7ReadInfo *given, ZkMpIntCtx **mp);

// The lists of a new reader into its context's coders, coderCount, decoders
// and decoderCount (blocks of ctx's memory that the context's destroy
// frees): given's coders (or the library context's) with extra appended,
// and given's schema decoders (or the library context's).  The statuses of
// buildCoderList and buildDecoderList.
template <class Context>
int buildReaderLists(ZkLibCtx *ctx, const ZkPkcs7ReadInfo *given, const ZkDerCoder *extra, ZkU32 extraCount,
                     Context *context) {
    if (int status = buildCoderList(ctx, given != nullptr ? given->coders : nullptr,
                                    given != nullptr ? given->coderCount : 0, extra, extraCount, &context->coders,
                                    &context->coderCount);
        status != 0)
        return status;
    return buildDecoderList(ctx, given != nullptr ? given->decoders : nullptr,
                            given != nullptr ? given->decoderCount : 0, &context->decoders, &context->decoderCount);
}

// The slots of a reader's record.
struct ReaderSlots {
    CorxP7ReadInitSlot readInit;
    CorxP7ReadSlot readUpdate;
    CorxP7ReadSlot readFinal;
    CorxP7VerifySlot verify;
};

// The end of a reader Impl whose context is installed: the reader record
// (inner tag 0x30, the slots), a reference on mp kept in it (none when mp is
// NULL), the lists for nested readers, state 0x408000 and the content kind.
// The statuses of CorxMakeReadInfoStruct and ZkAcquireObjectReference.
int installReader(ZkPkcs7Object *object, const ReaderSlots &slots, ZkMpIntCtx *mp, ZkDerCoder *coders,
                  ZkU32 coderCount, ZkIdentitySchemaDecode *decoders, ZkU32 decoderCount, ZkU32 kind);

template <class Context>
int installReader(ZkPkcs7Object *object, const ReaderSlots &slots, ZkMpIntCtx *mp, const Context *context,
                  ZkU32 kind) {
    return installReader(object, slots, mp, context->coders, context->coderCount, context->decoders,
                         context->decoderCount, kind);
}

// Makes the reader of inner content type oid (offerContentType over coders)
// and holds it as object's nested reader, owned, its parent link set.
int openNestedReader(ZkPkcs7Object *object, const std::uint8_t *oid, ZkDerCoder *coders, ZkU32 count);

// Detaches and destroys object's nested reader (none: nothing).
void dropNestedReader(ZkPkcs7Object *object);

// A nested reader's status handed on by the reader around it.  22 (the
// output does not fit) and 538 (a reader waits for its key) are answers,
// not failures: they go on unrecorded, as the nested reader's driver left
// them, so that no frame of them joins an earlier, unrelated record.
inline int passNested(const qbr::ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    return err.pass(status, location);
}

// The body of the DER coders of the PKCS #7 content types: a content
// request (selector 801, decode kind 812) from a PKCS #7 reader for type
// 1.2.840.113549.1.7.n is answered with a new reader made by impl, which
// takes the asking reader's lists (and multiple-precision context) as its
// info; ZK_ERROR_UNKNOWN_BER for any other request.
int makeContentReader(const char *function, ZkDerCoderInfo *info, void *object, ZkU32 selector, ZkU32 n,
                      ZkPkcs7Impl impl);

} // namespace qbr::p7

// Allocates the zeroed reader or writer record of an object: a second
// record gives ZK_ERROR_INVALID_P7_OBJ, memory ZK_ERROR_MEMORY.
int CorxMakeReadInfoStruct(ZkPkcs7Object *object, ZkU32 innerTag, CorxP7ReadInitSlot readInit,
                           CorxP7ReadSlot readUpdate, CorxP7ReadSlot readFinal, CorxP7VerifySlot verify);
int CorxMakeWriteInfoStruct(ZkPkcs7Object *object, CorxP7WriteInitSlot writeInit, CorxP7WriteSlot writeUpdate,
                            CorxP7WriteSlot writeFinal);

// Starts a nested reader on inner content its parent has framed: inner tag
// and declared length, ZkPkcs7ReadInit, then state 0x401000 and the parent
// link.  ZK_ERROR_UNSUPPORTED when the parent chain is already
// qbr::p7::kMaxNesting links deep.
int CorxSetNestedObjectToRead(ZkPkcs7Object *nested, ZkPkcs7Object *parent, ZkU32 contentKind, ZkU32 innerTag,
                              std::uint64_t innerLength);

// The ContentInfo header of a content of `length` octets (two 32-bit halves)
// in a new block of ctx's memory.  ZK_ERROR_INVALID_INPUT when a length
// passes 2^64 - 1, ZK_ERROR_MEMORY.
int CorxP7WritePrefixAlloc(ZkLibCtx *ctx, ZkU32 contentKind, ZkU32 innerTag, ZkU32 lengthLow, ZkU32 lengthHigh,
                           std::uint8_t **prefix, ZkU32 *prefixLen);

// The three lengths of that header, or false on a carry past 64 bits.
bool CorxP7PrefixLengths(std::uint64_t l3, std::uint64_t *l2, std::uint64_t *l1);

// Reads the ContentInfo header of a reader from input (all of it is taken
// while the header is incomplete); *consumed receives the bytes taken.
int CorxReadPrefix(ZkPkcs7Object *object, CorxP7ReadInfoStruct *record, const std::uint8_t *input, ZkU32 length,
                   ZkU32 *consumed);

// Fixes a writer's lengths (and its inner writers'), builds its header.
int P7SetWriteLengths(ZkPkcs7Object *object);
