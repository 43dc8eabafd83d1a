// tarnix_contexts.h - the contexts the secure-file implementations keep in
// their object: the writer context of the version-1 file and the mail, the
// reader context of the version-1 file and the mail, and the generic
// reader's context.
#pragma once

#include <cstdint>

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_mpint.h"

// The writer context of the version-1 file (kinds 4 and 12) and of the mail
// (kind 1).  Items own their data.
// Every buffer of these contexts comes from the object's library-context
// memory table (qbr::tableAlloc) and is released with qbr::wipeFree, so the
// parameters may replace one (newline, version line, file name).
struct CorxWritePelliskCtx {
    ZkU32 senderSet;                // 1 once a sender was given
    std::uint64_t signedOutLen;     // SignedData output, fixed with the lengths
    std::uint64_t envelopedOutLen;  // EnvelopedData output
    std::uint64_t encodedLen;       // encoder output of the EnvelopedData
    ZkU32 prefixLen;                // framing lines before the body, newlines included
    ZkU32 suffixLen;                // framing lines after it
    ZkItem newline;                 // CR LF by default, LF when set
    ZkItem descriptor;              // the content descriptor, built when the lengths are fixed
    ZkItem prefix[3];               // written in order before the body, each followed by the newline when not empty
    ZkItem suffix[2];               // written in order after it, likewise
    char *fileName;                 // FileName parameter, NUL-terminated, or NULL
    ZkU32 fileNameLen;
};

// One content-descriptor line as read (terminator cut off once complete).
// A complete line is NUL-terminated in place where its terminator began:
// the descriptor list hands the line buffers out as C strings.
struct CorxDescriptorLine {
    std::uint8_t *line;
    ZkU32 length;
    ZkU32 capacity;
    CorxDescriptorLine *next;
};

// Descriptor states of the reader context.
namespace qbr::tarnix {
inline constexpr ZkU32 kDescWaiting = 0;   // waiting for the first content byte
inline constexpr ZkU32 kDescReading = 1;   // reading descriptor lines
inline constexpr ZkU32 kDescPartial = 2;   // a line incomplete
inline constexpr ZkU32 kDescComplete = 3;  // descriptor block complete
} // namespace qbr::tarnix

// The reader context of the version-1 file and of the mail.  The coder and
// decoder arrays are allocated with the context, after its fields.
struct CorxReadPelliskCtx {
    ZkDerCoder *coders;
    ZkU32 coderCount;
    ZkIdentitySchemaDecode *decoders;
    ZkU32 decoderCount;
    ZkMpIntCtx *mpCtx;                         // a held reference
    std::uint8_t *headerLines;                 // mail only: the header lines inside the armour
    ZkU32 headerLinesLen;
    char *fileName;                            // copy made by the FileName parameter
    ZkU32 descriptorState;                     // qbr::tarnix::kDesc...
    ZkU32 descriptorLineCount;
    CorxDescriptorLine *descriptorLines;       // in order
    ZkTarnixContentDescriptorList descriptors; // answered by ContentDescriptors; lines point into the nodes
    std::uint8_t *data;                        // line being collected, decoded or decrypted bytes not yet passed on
    ZkU32 dataLen;
    ZkU32 dataCapacity;
    ZkU32 finalFlag;                           // mail only: set for the duration of ReadFinal
    void *mailText;                            // mail only: armour, header and Base64 reader (pellisk_read_mail.cpp)
    std::uint8_t *clear;                       // decrypted SignedData bytes of one step (kept for the next, wiped when freed)
    ZkU32 clearCapacity;
};

// One child of the generic reader.
struct CorxGenericReadEntry {
    ZkTarnixObject *child;   // NULL once dropped
    std::uint8_t *work;      // pending bytes followed by the call's input, during a call
    ZkU32 workLen;
    std::uint8_t *pending;   // input the child has not consumed yet
    ZkU32 pendingLen;
    ZkU32 consumed;          // of the current call's input
    ZkU32 lastStatus;
};

// The generic reader's context.
struct CorxGenericReadCtx {
    CorxGenericReadEntry *entries;
    ZkU32 count;
    ZkU32 chosen;            // == count while no child has been chosen
};

// ---------------------------------------------------------------------------
// Fields and declarations added later (append below).

// A growing byte buffer of the memory table (PDF writer and reader).
struct CorxPdfBytes {
    std::uint8_t *data;
    ZkU32 len;
    ZkU32 cap;
};

// The PDF writer's context.  The inner writer comes first: the parameters
// of a PDF object go to it (the same holds for the reader's context).
struct CorxTarnixPDFWriteCtx {
    ZkTarnixObject *inner;             // version-1 or version-2 writer (a held reference)
    ZkAlgorithmObject *checksum;       // MD5 over the embedded secure file
    std::uint8_t checksumOut[64];
    ZkU32 checksumLen;                 // digest length in bytes
    CorxPdfBytes templ;                // the template, then "\r\n"
    std::uint64_t root;                // /Root of the template's last trailer
    std::uint64_t info;                // /Info, 0 when absent, or the new number
    std::uint64_t names;               // the catalog's /Names, 0 when absent, or the new number
    std::uint64_t nextObject;          // starts at the template's /Size
    std::uint64_t prevXref;            // the template's startxref value
    ZkU32 checksumPos;                 // length of "C 0 obj\r\n"
    ZkU32 hadInfo;                     // 1 when the trailer named /Info
    ZkU32 hadNames;                    // 1 when the catalog named /Names
    CorxPdfBytes catalog;              // the catalog dictionary, /Metadata removed
    CorxPdfBytes trailer;              // the last trailer dictionary
    CorxPdfBytes namesDict;            // the names dictionary, when the catalog has one
    CorxPdfBytes marker;               // "%Corvane:1.0:" extension CR LF
    CorxPdfBytes objects;              // the new objects up to the stream data
    CorxPdfBytes footerHead;           // stream end, checksum object up to its digits
    CorxPdfBytes footerTail;           // after the digits: cross references, trailer, end
    std::uint64_t streamLen;           // L, the inner writer's whole output
    std::uint64_t streamDone;          // inner output bytes written so far
    ZkU32 pendingDone;                 // 1 once marker, template and objects went out
    ZkU32 innerDone;                   // 1 once the inner writer's Final succeeded
};

// Reader states of the PDF reader's context.
namespace qbr::tarnix {
inline constexpr ZkU32 kPdfMade = 1;
inline constexpr ZkU32 kPdfMarker = 2;
inline constexpr ZkU32 kPdfFileSpec = 4;
inline constexpr ZkU32 kPdfStreamHead = 8;
inline constexpr ZkU32 kPdfFirstLine = 16;
inline constexpr ZkU32 kPdfStreamData = 32;
inline constexpr ZkU32 kPdfChecksum = 64;
inline constexpr ZkU32 kPdfDone = 128;
inline constexpr ZkU32 kPdfMaxLineKept = 4096;   // bytes of a skipped line kept
inline constexpr ZkU32 kPdfMaxChecksumDigits = 128;
// A PDF file has its "%PDF-" header within its first 1,024 bytes
// (ISO 32000-1, 7.5.2, and the practice of common readers).
inline constexpr ZkU32 kPdfHeaderWindow = 1024;
} // namespace qbr::tarnix

// The PDF reader's context.
struct CorxTarnixPDFReadCtx {
    ZkTarnixObject *inner;             // ZkTarnixImplReadPDFEmbedded reader (owned)
    ZkAlgorithmObject *checksum;       // MD5 over the stream's bytes
    std::uint8_t checksumOut[16];
    ZkU32 checksumLen;
    ZkU32 readerState;                 // qbr::tarnix::kPdf...
    std::uint64_t remaining;           // stream bytes still to pass on
    CorxPdfBytes line;                 // the line being collected (its first 4 KiB)
    ZkU32 lineCr;                      // the line so far ended with a CR: an LF may follow
    ZkU32 lineSkipped;                 // the line cannot begin with the state's marker: not kept
    CorxPdfBytes pending;              // first stream bytes not yet taken by the inner reader
    ZkU32 headSeen;                    // bytes looked at for the "%PDF-" header, at most the window
    ZkU32 headMatched;                 // bytes of "%PDF-" matched so far; 5 once found
};
