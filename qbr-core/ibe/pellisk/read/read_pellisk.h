// read_pellisk.h - what the version-1 file reader and the mail reader
// share: building and destroying their context, feeding the EnvelopedData
// reader, collecting the content-descriptor lines and handing the data on,
// and the Verify slot.
//
// The EnvelopedData reader decrypts and hands its inner content to the
// SignedData reader it makes for the inner content type, which digests the
// content on the way and hands out the Data content it carries: the
// content descriptor followed by the caller's data.  The object's SignedData
// field holds a reference on that nested reader once it exists, so that
// signers, signing time and verification reach it.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/common/line_splitter.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_status.h"

namespace qbr::tarnix {

// The reader context of `object` (NULL when it has none).
inline CorxReadPelliskCtx *readCtxOf(ZkTarnixObject *object) {
    return static_cast<CorxReadPelliskCtx *>(object->implCtx);
}

// A CorxJQBlock view of the context's data buffer, written back when it
// goes (the context keeps pointer, length and capacity as three fields).
class DataBlock {
public:
    explicit DataBlock(CorxReadPelliskCtx *context)
        : context_(context), block_{context->data, context->dataLen, context->dataCapacity} {}
    ~DataBlock() { sync(); }
    DataBlock(const DataBlock &) = delete;
    DataBlock &operator=(const DataBlock &) = delete;
    CorxJQBlock *get() { return &block_; }
    void sync() {
        context_->data = block_.data;
        context_->dataLen = block_.length;
        context_->dataCapacity = block_.capacity;
    }

private:
    CorxReadPelliskCtx *context_;
    CorxJQBlock block_;
};

// 22 and 538 are answers, not failures: handed on without a record.
inline int passQuiet(const qbr::ErrorSite &err, int status, std::uint32_t location) {
    if (status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT)
        return status;
    return err.pass(status, location);
}

} // namespace qbr::tarnix

// Builds the reader context of a fresh object and its EnvelopedData reader
// (into object->envelopedData).  info: NULL or a ZkPkcs7ReadInfo.  Coders
// come from info or the library context (ZK_ERROR_NO_DER_CODERS), with
// ZkDerCoderBFType1IBEwSHA256 inserted once right after the first
// ZkDerCoderBFType1IBE; schema decoders likewise
// (ZK_ERROR_NO_SCHEMA_DECODERS); the multiple-precision context from info
// or the library context (ZK_ERROR_NO_MATH_LIBRARY; ZK_ERROR_INVALID_MP_INT_CTX
// for another kind), referenced.  On failure what was made is freed
// (*context NULL); the EnvelopedData reader made stays in the object for its
// destroy function.
int CorxBuildReadPelliskCtx(ZkTarnixObject *object, void *info, CorxReadPelliskCtx **context,
                            const qbr::ErrorSite &err);

// The context-destroy function of both readers; NULL arguments: nothing.
void CorxReadPelliskCtxDestroy(ZkTarnixObject *object, void *context);

// Feeds input to the EnvelopedData reader, its decrypted content appended
// to the context's data buffer (grown as the reader asks, up to limit bytes
// of content in this call; 0xFFFFFFFF: no limit).  Stops after the first
// call that produced content, or when the input is used up.  *consumed
// receives the input taken.  Content beyond limit: ZK_ERROR_BUFFER_TOO_SMALL
// with the room it needs in *needed (the EnvelopedData reader takes nothing
// of that content).  538 (choose a recipient) and the PKCS #7 statuses are
// returned; ZK_ERROR_INVALID_TARNIX_MSG when the envelope holds anything but
// a SignedData of Data.  When the SignedData reader fails after handing out
// content in the same call, the descriptor lines in that content are
// collected first and one at fault answers malformedStatus (as
// CorxJQCollectDescriptors), so that the answer does not depend on where
// the input was cut.
int CorxJQEnvelopeToData(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *input,
                         ZkU32 length, ZkU32 limit, ZkU32 *consumed, ZkU32 *needed, int malformedStatus,
                         const qbr::ErrorSite &err);

// As CorxJQEnvelopeToData once the descriptor block is complete and the
// data buffer empty: the SignedData's content goes straight to output
// (*outLength bytes), the limit being outputSize.
int CorxJQEnvelopeToOutput(ZkTarnixObject *object, CorxReadPelliskCtx *context, const std::uint8_t *input,
                           ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *consumed, ZkU32 *outLength,
                           ZkU32 *needed, const qbr::ErrorSite &err);

// Collects descriptor lines from the data buffer until it is empty or the
// blank line ending the block has come; malformedStatus as below.
int CorxJQCollectDescriptors(ZkTarnixObject *object, CorxReadPelliskCtx *context, int malformedStatus,
                             const qbr::ErrorSite &err);

// Collects descriptor lines from the data buffer; once the blank line that
// ends the block has come, hands the data in the buffer to output: all of
// it or, when it does not fit, nothing (ZK_ERROR_BUFFER_TOO_SMALL with the
// needed length in *outLength; the bytes wait in the buffer).  A
// descriptor line longer than 4096 bytes or a 17th line answers
// malformedStatus (542 for a file, 540 for a mail).
int CorxJQDoSignedDataRead(ZkTarnixObject *object, CorxReadPelliskCtx *context, std::uint8_t *output,
                           ZkU32 outputSize, ZkU32 *outLength, int malformedStatus, const qbr::ErrorSite &err);

// Checks at the end of a read that the EnvelopedData reader and its
// SignedData reader both finished and every descriptor line and data byte
// has been handed on.  ZK_ERROR_INVALID_INPUT (17) for a descriptor block
// that never ended or bytes left over; the PKCS #7 readers' statuses.
int CorxJQFinishEnvelope(ZkTarnixObject *object, CorxReadPelliskCtx *context, const qbr::ErrorSite &err);

// The Verify slot: ZkPkcs7VerifyAll on the SignedData reader.
int CorxPelliskVerify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
                      ZkCertVerifyCtx *certVerify, void *options, ZkVerifyFailureList *failures, ZkU32 *result);

// The version-1 reader's slots.
int CorxTarnixReadInit(ZkTarnixObject *object);
int CorxTarnixReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                         std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnixReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                        std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
