// pellisk_write.h - the writer engine that the version-1 secure file and
// the secure mail share: descriptor || data signed (SignedData), the signed
// message enveloped (EnvelopedData), the envelope through the object's
// encoder, framed by prefix and suffix lines.
//
// What a WriteInit must set up before the engine's Update and Final run
// (the file's CorxTarnixWriteInit, the mail's CorxPelliskWriteInit):
//   - object->coder: the encoder, created and started (CorxEncodeInit), and
//     object->slots.encodeSize the matching size function;
//   - ZkPkcs7WriteInit run on object->signedData, then on
//     object->envelopedData;
//   - in the CorxWritePelliskCtx: the prefix and suffix lines (prefix[0] of
//     the file holds "version: 1" and its newline), prefixLen and suffixLen
//     (each non-empty line's length plus the newline's), the newline item;
//   - object->contentType when the format has a default (the mail's
//     "text/plain"; the file defaults at SetTotalLengths);
//   - the state word qbr::tarnix::kWriterInit (0x9000).
// The engine fixes every length at the first Update or Final (or the
// output-length query) and never changes them afterwards.
//
// Every ZkItem of the context owns a block of the object's memory table
// (qbr::tableAlloc), freed by CorxWritePelliskCtxDestroy; the newline item
// is a block of two bytes that the NewLineCharacter parameters rewrite in
// place (LF: data[0] = '\n', len 1).
#pragma once

#include <cstdint>

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"

// WriteUpdate and WriteFinal slots of the file and the mail.
int CorxPelliskWriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxPelliskWriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);

// Fixes every length once (state 0x9000 -> 0x8800): the descriptor, the
// data lengths of the two PKCS #7 writers and their output lengths, the
// encoded length and the object's total.
int SetTotalLengths(ZkTarnixObject *object, CorxWritePelliskCtx *context);

// The context's destroy function: frees every item and the context.
void CorxWritePelliskCtxDestroy(ZkTarnixObject *object, void *context);

// A new zeroed writer context with the CR LF newline; NULL when memory
// runs out.
CorxWritePelliskCtx *CorxNewWritePelliskCtx(ZkTarnixObject *object);

// Grows item by text then second (either may be empty) in memory's table.
// ZK_ERROR_MEMORY, the item unchanged.
int AppendToZkItem(ZkMemoryCtx *memory, const void *text, ZkU32 length, const void *second, ZkU32 secondLength,
                   ZkItem *item);

// The decimal digits of value (no sign, no leading zeros, "0" for 0) in a
// new NUL-terminated block of memory's table.  ZK_ERROR_MEMORY.
int ConvertNumToAsciiAlloc(ZkMemoryCtx *memory, std::uint64_t value, char **text, ZkU32 *length);

// The copy encoder's creation: as ZkCreateAlgorithmObject, the impl run
// with selector 560.
int CreateEncodeDecodeCopyObject(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, ZkAlgorithmObject **object);

// The two PKCS #7 writers of a new file or mail writer: the SignedData
// writer given as info (a reference taken; the caller has checked its
// kind) or a new ZkPkcs7ImplWriteSignedDSA writer, and a new
// ZkPkcs7ImplWriteEnvelopeFromId writer.  On failure nothing made is left
// and both pointers are NULL; the status is the failing call's.
int CorxMakePelliskWriters(ZkTarnixObject *object, void *info, ZkPkcs7Object **signedWriter,
                           ZkPkcs7Object **envelopeWriter);

// Completes a new file or mail writer: the object takes the two PKCS #7
// writers and the context, and gets the WriteInit slot given, the shared
// Update and Final slots, the encode-size function, the kind and the state
// 0xA000.
void CorxInstallPelliskWriter(ZkTarnixObject *object, ZkPkcs7Object *signedWriter, ZkPkcs7Object *envelopeWriter,
                              ZkU32 kind, CorxTarnixWriteInitSlot writeInit, ZkTarnixEncodeSize encodeSize,
                              CorxWritePelliskCtx *context);

// What both WriteInit slots start once the encoder is made: the SignedData
// writer, the EnvelopedData writer (ZkPkcs7WriteInit) and the encoder
// (CorxEncodeInit), in this order.  The first failing status.
int CorxStartPelliskWriters(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                            ZkTransportCtx *transport, ZkRandomObject *random);

// The version-1 file's WriteInit slot.
int CorxTarnixWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                        ZkTransportCtx *transport, ZkRandomObject *random);
