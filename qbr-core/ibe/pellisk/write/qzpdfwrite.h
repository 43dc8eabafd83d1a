// qzpdfwrite.h - the PDF secure-file writer: a secure file (version 1 or
// 2, written by an inner writer) carried as the embedded file
// "EncryptedData.tnx" of an incremental update (ISO 32000-1 sections
// 7.5.6 and 7.11.4) appended to a template PDF, behind one comment line
// "%Corvane:1.0:" extension CR LF.
//
// No exported implementation installs it: CorxTarnixImplWritePDF is for
// the library's own callers and its tests.  The MD5 checksum of the stream
// only detects damage; the secure file's signature is the authenticity
// check.
#pragma once

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"

// What CorxTarnixImplWritePDF takes: the template PDF (copied) and a
// version-1 or version-2 writer just made (state 0xA000), on which the PDF
// object takes a reference.  Its parameters (recipients, sender, file
// name, data length) may be set on either object: a PDF object hands every
// parameter to its inner writer.
struct CorxTarnixPDFWriteInfo {
    const unsigned char *templateData;
    ZkU32 templateLength;
    ZkTarnixObject *inner;
};

// The implementation (selector 439): analyses the template, makes the MD5
// checksum object and installs the PDF write slots; kind 7, state 0xA000.
// Another selector ZK_ERROR_INVALID_TYPE (34); an object already set up
// ZK_ERROR_INVALID_TARNIX_OBJ (541); a NULL info, template or inner, or an
// inner that is not a version-1 or version-2 writer just made,
// ZK_ERROR_INVALID_ASSOCIATED_INFO (13); a template the analysis refuses
// ZK_ERROR_INVALID_INPUT (17); ZK_ERROR_MEMORY (3).
int CorxTarnixImplWritePDF(ZkTarnixObject **object, void *info, ZkU32 selector);

// Template analysis over context->templ (the template bytes; two bytes of
// room are added here): "\r\n" appended; the last startxref and its
// trailer (a cross-reference table, not a stream); /Size, /Root, /Info and
// /ID of that trailer; the catalog, /Metadata removed; the names
// dictionary when the catalog has one.  Bounded: dictionaries close inside
// the template, at most 64 sections on the /Prev chain, none twice,
// numbers of at most ten digits.  ZK_ERROR_INVALID_INPUT (17) for a
// template it cannot use; ZK_ERROR_MEMORY (3).
int CorxGetPDFTemplateInfo(ZkLibCtx *ctx, CorxTarnixPDFWriteCtx *context);

// The write slots (qbr-core/ibe/pellisk/common/tarnix_object.h).
int CorxTarnixPDFWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                           ZkTransportCtx *transport, ZkRandomObject *random);
int CorxTarnixPDFWriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input,
                             ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnixPDFWriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input,
                            ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);

// Frees a PDF writer's context (a partly built one too).
void CorxTarnixPDFWriteCtxDestroy(ZkTarnixObject *object, void *context);

namespace qbr::pdf {
// The second string of the trailer's /ID array: the offset and count of
// its hexadecimal digits (32, 40 or 64 of them, else
// ZK_ERROR_INVALID_INPUT).
int findSecondId(const CorxPdfBytes &trailer, std::size_t *digits, std::size_t *count);
} // namespace qbr::pdf
