// qzpdfbuffer.h - byte buffers of the memory table and the bounded
// searches over PDF bytes that the PDF writer's template analysis and the
// PDF reader use (ISO 32000-1 sections 7.2 and 7.5).
//
// Every search works on a (data, length) pair and never looks past it;
// positions are offsets from data.  kNotFound marks a failed search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"

namespace qbr::pdf {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// Numbers the template analysis accepts: at most ten decimal digits.
inline constexpr std::size_t kMaxDigits = 10;

// Buffers (all statuses: 0, ZK_ERROR_MEMORY, ZK_ERROR_INVALID_INPUT_LENGTH
// past 32 bits).  A buffer starts zeroed; bytesFree wipes and frees it.
int bytesAppend(ZkMemoryCtx *memory, CorxPdfBytes *buffer, const void *data, std::size_t length);
int bytesAppendText(ZkMemoryCtx *memory, CorxPdfBytes *buffer, const char *text);
int bytesAppendNumber(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::uint64_t value);
// Ten-digit zero-padded offset: value below 10^10.
int bytesAppendOffset(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::uint64_t value);
int bytesInsert(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t at, const void *data, std::size_t length);
int bytesInsertText(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t at, const char *text);
// Removes [at, at + length) (bounded to the buffer).
void bytesErase(CorxPdfBytes *buffer, std::size_t at, std::size_t length);
// Makes room for `extra` more bytes without changing the length.
int bytesReserve(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t extra);
void bytesFree(ZkMemoryCtx *memory, CorxPdfBytes *buffer);

// The first occurrence of text at or after `from`.
std::size_t FindStringInBufferForeward(const std::uint8_t *data, std::size_t length, std::size_t from,
                                       const char *text);
// The last occurrence of text that starts at or before `from`.
std::size_t FindStringInBufferReverse(const std::uint8_t *data, std::size_t length, std::size_t from,
                                      const char *text);

// PDF white-space (NUL, TAB, LF, FF, CR, SP) and delimiters.
bool isWhite(std::uint8_t octet);
bool isDelimiter(std::uint8_t octet);

// The first decimal number at or after `from`, white-space skipped, of at
// most maxDigits digits (more: ZK_ERROR_INVALID_INPUT).  *end receives the
// offset after its last digit.  No digits there: ZK_ERROR_INVALID_INPUT.
int CorxGetIntFromBuffer(const std::uint8_t *data, std::size_t length, std::size_t from, std::uint64_t *value,
                         std::size_t *end, std::size_t maxDigits = kMaxDigits);

// The dictionary that starts at the first "<<" at or after `from`: its
// offsets [*start, *end).  Literal strings are skipped, '<' and '>'
// counted until the dictionary closes.  It must close inside the data and
// on a ">>" (else ZK_ERROR_INVALID_INPUT).
int FindDictionary(const std::uint8_t *data, std::size_t length, std::size_t from, std::size_t *start,
                   std::size_t *end);
// A copy of that dictionary into *copy (emptied first).
int CopyDictionaryAlloc(ZkMemoryCtx *memory, const std::uint8_t *data, std::size_t length, std::size_t from,
                        CorxPdfBytes *copy);

// The offset of a key of a dictionary (the first occurrence of the name,
// followed by a delimiter, behind the dictionary's "<<"); kNotFound.
std::size_t FindDictionaryKey(const CorxPdfBytes &dictionary, const char *key);
// The number after the key: ZK_ERROR_GET_INFO_UNAVAILABLE when the key is
// absent, ZK_ERROR_INVALID_INPUT when no number of ten digits follows.
int GetDictionaryValue(const CorxPdfBytes &dictionary, const char *key, std::uint64_t *value);
// Replaces the number after the key with value; a key that is absent is
// inserted behind the "<<" as "key value".
int ReplaceDictionaryValue(ZkMemoryCtx *memory, CorxPdfBytes *dictionary, const char *key, std::uint64_t value);

// The offset of object `number` in the file, through the cross-reference
// sections from `xref` along their /Prev entries: at most 64 sections,
// none twice.  Each section is "xref" and subsections "first count" of
// 20-byte entries, then "trailer".  Not found, a free entry, a malformed
// section or an offset outside the data: ZK_ERROR_INVALID_INPUT.
int FindObjectByNumber(const std::uint8_t *data, std::size_t length, std::uint64_t xref, std::uint64_t number,
                       std::uint64_t *offset);

} // namespace qbr::pdf
