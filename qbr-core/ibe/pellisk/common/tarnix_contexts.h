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
