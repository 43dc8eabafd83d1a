// qzpdfbuffer.cpp - byte buffers and bounded PDF searches: numbers,
// dictionaries, dictionary keys and the cross-reference table
// (ISO 32000-1 sections 7.2, 7.3.7 and 7.5.4).
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"

#include <cstring>
#include <string_view>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_status.h"

namespace qbr::pdf {

namespace {

// Limits how many cross-reference sections one lookup follows, and sizes the array of visited
// offsets on its stack.
constexpr std::size_t kMaxSections = 64;
// A classic cross-reference entry is exactly 20 bytes including its line end, so entries can be
// reached by multiplication instead of scanning.
constexpr std::size_t kEntryLength = 20;

// A null pointer gives an empty view whatever the length says, so searching a buffer that was
// never filled finds nothing.
std::string_view view(const std::uint8_t *data, std::size_t length) {
    return std::string_view(reinterpret_cast<const char *>(data), data != nullptr ? length : 0);
}

// Makes the capacity at least needed by doubling from 64: a request for 200 bytes on an empty
// buffer goes 64, 128, 256. When it grows, the data moves and the old block is wiped, so pointers
// into the buffer must not be kept across a call. On failure the buffer is unchanged.
int grow(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t needed) {
    if (needed <= buffer->cap)
        return 0;
    if (needed > UINT32_MAX - 16)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    std::size_t cap = buffer->cap < 64 ? 64 : buffer->cap;
    // Doubling stops at the ceiling of UINT32_MAX - 16 instead of wrapping. The test above ensures
    // that needed is within that ceiling, so the loop ends.
    while (cap < needed)
        cap = cap > (UINT32_MAX - 16) / 2 ? UINT32_MAX - 16 : cap * 2;
    auto *made = static_cast<std::uint8_t *>(
        qbr::tableAlloc(memory, static_cast<ZkU32>(cap), 0, "qbr::pdf::grow", __LINE__));
    if (made == nullptr)
        return ZK_ERROR_MEMORY;
    if (buffer->len != 0)
        std::memcpy(made, buffer->data, buffer->len);
    qbr::wipeFree(memory, buffer->data);
    buffer->data = made;
    buffer->cap = static_cast<ZkU32>(cap);
    return 0;
}

} // namespace

int bytesReserve(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t extra) {
    // The comparison is made by subtraction, so a huge extra cannot wrap the sum that follows.
    if (extra > UINT32_MAX - std::size_t{buffer->len})
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    return grow(memory, buffer, std::size_t{buffer->len} + extra);
}

int bytesInsert(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t at, const void *data, std::size_t length) {
    // A position equal to len is valid and means append. The source must not lie inside this
    // buffer, because growing may free it and the move below may shift it.
    if (at > buffer->len)
        return ZK_ERROR_INVALID_INPUT;
    if (int status = bytesReserve(memory, buffer, length); status != 0)
        return status;
    if (length == 0)
        return 0;
    // The tail overlaps its new place, hence memmove. Inserting 2 bytes at position 3 of a 5-byte
    // buffer moves bytes 3 and 4 to 5 and 6, then fills 3 and 4.
    std::memmove(buffer->data + at + length, buffer->data + at, buffer->len - at);
    std::memcpy(buffer->data + at, data, length);
    buffer->len += static_cast<ZkU32>(length);
    return 0;
}

int bytesAppend(ZkMemoryCtx *memory, CorxPdfBytes *buffer, const void *data, std::size_t length) {
    return bytesInsert(memory, buffer, buffer->len, data, length);
}

int bytesAppendText(ZkMemoryCtx *memory, CorxPdfBytes *buffer, const char *text) {
    return bytesAppend(memory, buffer, text, std::strlen(text));
}

int bytesInsertText(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::size_t at, const char *text) {
    return bytesInsert(memory, buffer, at, text, std::strlen(text));
}

int bytesAppendNumber(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the array always suffices.
    // Digits are filled from the back: 305 takes the last three places, and the append starts at
    // index 17.
    char digits[20];
    std::size_t count = 0;
    // Testing after the first pass makes zero come out as "0" and not as nothing.
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return bytesAppend(memory, buffer, digits + sizeof digits - count, count);
}

int bytesAppendOffset(ZkMemoryCtx *memory, CorxPdfBytes *buffer, std::uint64_t value) {
    // Offsets in a cross-reference entry are ten digits wide, padded with zeros, so 1234 becomes
    // 0000001234. A value needing an eleventh digit is refused, as it would break the fixed entry
    // size.
    if (value >= 10000000000ull)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    char digits[10];
    for (int i = 9; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return bytesAppend(memory, buffer, digits, sizeof digits);
}

// A range running past the end is cut to what is there, and a start at or past the end does
// nothing. Capacity is kept, so putting back no more than was erased needs no allocation.
void bytesErase(CorxPdfBytes *buffer, std::size_t at, std::size_t length) {
    if (at >= buffer->len)
        return;
    if (length > buffer->len - at)
        length = buffer->len - at;
    std::memmove(buffer->data + at, buffer->data + at + length, buffer->len - at - length);
    buffer->len -= static_cast<ZkU32>(length);
}

void bytesFree(ZkMemoryCtx *memory, CorxPdfBytes *buffer) {
    qbr::wipeFree(memory, buffer->data);
    buffer->data = nullptr;
    buffer->len = 0;
    buffer->cap = 0;
}

std::size_t FindStringInBufferForeward(const std::uint8_t *data, std::size_t length, std::size_t from,
                                       const char *text) {
    const std::size_t at = view(data, length).find(text, from);
    return at == std::string_view::npos ? kNotFound : at;
}

std::size_t FindStringInBufferReverse(const std::uint8_t *data, std::size_t length, std::size_t from,
                                      const char *text) {
    // Here from is the last position at which a match may begin, not where the searched text ends;
    // a match starting at from may extend beyond it.
    const std::size_t at = view(data, length).rfind(text, from);
    return at == std::string_view::npos ? kNotFound : at;
}

bool isWhite(std::uint8_t octet) {
    return octet == 0 || octet == '\t' || octet == '\n' || octet == '\f' || octet == '\r' || octet == ' ';
}

// White space is tested first, which also settles a zero octet: strchr would otherwise match it
// against the string's own terminator.
bool isDelimiter(std::uint8_t octet) {
    return isWhite(octet) || std::strchr("()<>[]{}/%", octet) != nullptr;
}

// Skips leading white space, then reads an unsigned decimal number; a sign or any other character
// in front is an error. Both value and end are written only on success, and end is the position
// just after the last digit.
int CorxGetIntFromBuffer(const std::uint8_t *data, std::size_t length, std::size_t from, std::uint64_t *value,
                         std::size_t *end, std::size_t maxDigits) {
    std::size_t at = from;
    while (at < length && isWhite(data[at]))
        ++at;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (at < length && data[at] >= '0' && data[at] <= '9') {
        // A number with more than maxDigits digits fails outright; it is not cut short and read as
        // a smaller one.
        if (++digits > maxDigits)
            return ZK_ERROR_INVALID_INPUT;
        v = v * 10 + static_cast<std::uint64_t>(data[at] - '0');
        ++at;
    }
    if (digits == 0)
        return ZK_ERROR_INVALID_INPUT;
    *value = v;
    if (end != nullptr)
        *end = at;
    return 0;
}

int FindDictionary(const std::uint8_t *data, std::size_t length, std::size_t from, std::size_t *start,
                   std::size_t *end) {
    const std::size_t open = FindStringInBufferForeward(data, length, from, "<<");
    if (open == kNotFound)
        return ZK_ERROR_INVALID_INPUT;
    // Each angle bracket counts as one, so "<<" adds two, and a hex string such as <4A> adds one
    // and takes it away again. For "<</A <</B 1>> >>" the depth goes 2, 4, 2, 0, and the last step
    // ends the outer dictionary.
    std::size_t depth = 0;
    for (std::size_t at = open; at < length; ++at) {
        const std::uint8_t c = data[at];
        // Strings are stepped over whole, because brackets inside them are text: in "<</T
        // (a>>b)>>" the first ">>" must not close the dictionary.
        if (c == '(') {
            // A literal string: balanced parentheses, backslash escapes.
            std::size_t nest = 0;
            for (; at < length; ++at) {
                if (data[at] == '\\') {
                    // Together with the loop's own step this passes the escaped character, so "\)"
                    // does not close the string.
                    ++at;
                    continue;
                }
                if (data[at] == '(')
                    ++nest;
                else if (data[at] == ')' && --nest == 0)
                    break;
            }
            // The data ran out inside the string, so no end of the dictionary can be trusted.
            if (at >= length)
                return ZK_ERROR_INVALID_INPUT;
            continue;
        }
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (depth == 0)
                return ZK_ERROR_INVALID_INPUT;
            if (--depth == 0) {
                // The count closes on the dictionary's ">>", never on a
                // lone '>' after some other byte ("<< ... >x>").
                if (data[at - 1] != '>')
                    return ZK_ERROR_INVALID_INPUT;
                *start = open;
                *end = at + 1;
                return 0;
            }
        }
    }
    return ZK_ERROR_INVALID_INPUT;
}

int CopyDictionaryAlloc(ZkMemoryCtx *memory, const std::uint8_t *data, std::size_t length, std::size_t from,
                        CorxPdfBytes *copy) {
    std::size_t start = 0, end = 0;
    if (int status = FindDictionary(data, length, from, &start, &end); status != 0)
        return status;
    // The copy's earlier contents are dropped but its storage is reused, so data must not point
    // into copy. The caller frees the copy with bytesFree.
    copy->len = 0;
    return bytesAppend(memory, copy, data + start, end - start);
}

std::size_t FindDictionaryKey(const CorxPdfBytes &dictionary, const char *key) {
    const std::size_t open = FindStringInBufferForeward(dictionary.data, dictionary.len, 0, "<<");
    if (open == kNotFound)
        return kNotFound;
    const std::size_t keyLength = std::strlen(key);
    std::size_t from = open + 2;
    for (;;) {
        const std::size_t at = FindStringInBufferForeward(dictionary.data, dictionary.len, from, key);
        if (at == kNotFound)
            return kNotFound;
        const std::size_t after = at + keyLength;
        // The key must end here, or a longer name would match: a search for "/Size" has to pass
        // over "/SizeX". On a near miss the search resumes one byte further on.
        if (after >= dictionary.len || isDelimiter(dictionary.data[after]))
            return at;
        from = at + 1;
    }
}

int GetDictionaryValue(const CorxPdfBytes &dictionary, const char *key, std::uint64_t *value) {
    const std::size_t at = FindDictionaryKey(dictionary, key);
    // A missing key has its own error code, so callers can tell it from a key whose value is not a
    // number.
    if (at == kNotFound)
        return ZK_ERROR_GET_INFO_UNAVAILABLE;
    return CorxGetIntFromBuffer(dictionary.data, dictionary.len, at + std::strlen(key), value, nullptr);
}

int ReplaceDictionaryValue(ZkMemoryCtx *memory, CorxPdfBytes *dictionary, const char *key, std::uint64_t value) {
    // The new digits are built first, so running out of memory at this point leaves the dictionary
    // untouched.
    CorxPdfBytes digits{};
    int status = bytesAppendNumber(memory, &digits, value);
    const std::size_t at = status == 0 ? FindDictionaryKey(*dictionary, key) : kNotFound;
    if (status == 0 && at == kNotFound) {
        // A missing key is added right after the opening brackets: setting /Size to 7 in "<</A
        // 1>>" gives "<</Size 7/A 1>>". The entry is put together separately so that it goes in
        // with a single insert.
        const std::size_t open = FindStringInBufferForeward(dictionary->data, dictionary->len, 0, "<<");
        CorxPdfBytes entry{};
        status = open == kNotFound ? ZK_ERROR_INVALID_INPUT : bytesAppendText(memory, &entry, key);
        if (status == 0)
            status = bytesAppendText(memory, &entry, " ");
        if (status == 0)
            status = bytesAppend(memory, &entry, digits.data, digits.len);
        if (status == 0)
            status = bytesInsert(memory, dictionary, open + 2, entry.data, entry.len);
        bytesFree(memory, &entry);
    } else if (status == 0) {
        std::uint64_t old = 0;
        std::size_t start = at + std::strlen(key);
        while (start < dictionary->len && isWhite(dictionary->data[start]))
            ++start;
        std::size_t end = 0;
        status = CorxGetIntFromBuffer(dictionary->data, dictionary->len, start, &old, &end);
        if (status == 0) {
            // Only the digits are exchanged and the white space before them stays. Replacing 1200
            // with 95 shortens the dictionary by two bytes, so offsets past this point shift.
            bytesErase(dictionary, start, end - start);
            status = bytesInsert(memory, dictionary, start, digits.data, digits.len);
        }
    }
    bytesFree(memory, &digits);
    return status;
}

// Starts at the section at xref and follows the /Prev links back. The first section that covers
// the number decides: an entry there not marked in use is an error, and older sections are not
// tried. A /Prev chain that ends without a match is an error too.
int FindObjectByNumber(const std::uint8_t *data, std::size_t length, std::uint64_t xref, std::uint64_t number,
                       std::uint64_t *offset) {
    std::uint64_t visited[kMaxSections];
    std::size_t sections = 0;
    for (;;) {
        if (xref >= length || sections == kMaxSections)
            return ZK_ERROR_INVALID_INPUT;
        // A /Prev link may point back to a section already read; without this check such a loop
        // would run until the section limit.
        for (std::size_t i = 0; i < sections; ++i)
            if (visited[i] == xref)
                return ZK_ERROR_INVALID_INPUT;
        visited[sections++] = xref;
        std::size_t at = static_cast<std::size_t>(xref);
        while (at < length && isWhite(data[at]))
            ++at;
        if (length - at < 4 || std::memcmp(data + at, "xref", 4) != 0)
            return ZK_ERROR_INVALID_INPUT; // a cross-reference stream, or no section here
        at += 4;
        for (;;) {
            while (at < length && isWhite(data[at]))
                ++at;
            if (at >= length)
                return ZK_ERROR_INVALID_INPUT;
            // Anything else that is not a digit fails in the number parse below, so the subsection
            // loop ends only at a trailer or with an error.
            if (data[at] == 't')
                break; // "trailer"
            std::uint64_t first = 0, count = 0;
            std::size_t end = 0;
            if (CorxGetIntFromBuffer(data, length, at, &first, &end) != 0 ||
                CorxGetIntFromBuffer(data, length, end, &count, &end) != 0)
                return ZK_ERROR_INVALID_INPUT;
            at = end;
            while (at < length && isWhite(data[at]))
                ++at;
            // Dividing the remaining bytes by the entry size avoids an overflow in count times 20,
            // and ensures that each entry of the subsection lies inside the data before any is
            // addressed.
            if (count > (length - at) / kEntryLength)
                return ZK_ERROR_INVALID_INPUT;
            // Subtracting first avoids a sum that could wrap. For a subsection "5 4" and object 7,
            // the index is 2 and the entry starts 40 bytes after the first one.
            if (number >= first && number - first < count) {
                const std::size_t entry = at + static_cast<std::size_t>(number - first) * kEntryLength;
                std::uint64_t found = 0, generation = 0;
                std::size_t after = 0;
                if (CorxGetIntFromBuffer(data, length, entry, &found, &after) != 0 ||
                    CorxGetIntFromBuffer(data, length, after, &generation, &after, 5) != 0)
                    return ZK_ERROR_INVALID_INPUT;
                while (after < length && data[after] == ' ')
                    ++after;
                // Only an entry marked n is in use, and its offset must fall inside the data, so
                // callers may index with the result.
                if (after >= length || data[after] != 'n' || found >= length)
                    return ZK_ERROR_INVALID_INPUT;
                *offset = found;
                return 0;
            }
            at += static_cast<std::size_t>(count) * kEntryLength;
        }
        if (length - at < 7 || std::memcmp(data + at, "trailer", 7) != 0)
            return ZK_ERROR_INVALID_INPUT;
        // Each section's trailer names the section before it.
        std::size_t start = 0, end = 0;
        if (FindDictionary(data, length, at, &start, &end) != 0)
            return ZK_ERROR_INVALID_INPUT;
        // This borrows the trailer's bytes without copying them. The cast is acceptable because
        // the lookup only reads; the struct must never reach a function that grows, edits or frees
        // it.
        CorxPdfBytes dictionary{const_cast<std::uint8_t *>(data + start), static_cast<ZkU32>(end - start),
                                static_cast<ZkU32>(end - start)};
        // Writing the result straight into xref sets up the next pass, where it is checked against
        // the length and the visited list like the first one.
        if (GetDictionaryValue(dictionary, "/Prev", &xref) != 0)
            return ZK_ERROR_INVALID_INPUT;
    }
}

} // namespace qbr::pdf
