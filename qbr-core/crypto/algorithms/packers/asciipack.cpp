// asciipack.cpp - the packing-scheme parameter and the release of an FPE
// context's packer state; the ranges packer (text as one mixed-radix
// integer over the range list, with key-number embedding; on u64 words when
// the value fits 64 bits, on multiple-precision integers otherwise), its
// key-number reader, the ASCII packing scheme, and the numeric-Base64
// packer.
#include "qbr-core/crypto/algorithms/packers/asciipack.h"

#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/packers/packer_support.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_fpe_packing.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns text into an integer V below a domain of known size and back again, so that an FPE cipher
// can work on numbers while the text keeps its length and character ranges. An install function
// copies a range table and an mp-int context reference into the CorxFPECtx; after that, pack runs
// before the cipher and unpack after it. The two share state in that context: pack records the
// text length, the range of each position and the slot count q, and unpack reads them back, so one
// context serves one value at a time. The ranges packer tries u64 words first and falls back to
// multiple-precision integers, while the numeric-Base64 packer reuses it for its decimal side.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/packers/asciipack";

using qbr::ErrorSite;
using namespace qbr::packers;

// ---------------------------------------------------------------------------
// Integers of the packer's multiple-precision context.

// Creates every integer of a list; the first failure is returned.
template <typename... M>
int createAll(ZkMpIntCtx *ctx, M &...mps) {
    // The comma fold runs left to right, and once status is non-zero the remaining create calls
    // are skipped, so the status returned belongs to the integer that failed first.
    int status = 0;
    ((status = status != 0 ? status : mps.create(ctx)), ...);
    return status;
}

// The octet length of a (1 for 0).
int octetLength(const ZkMpIntOps *ops, const ZkMpInt *a, std::uint32_t *length) {
    // Asking with a NULL buffer of size 0 makes the conversion report the length it needs. The
    // "buffer too small" answer is therefore the expected outcome and becomes 0; other failures
    // pass through.
    int negative = 0;
    const int status = ops->MpIntToOctetString(a, &negative, nullptr, 0, length);
    return status == ZK_ERROR_BUFFER_TOO_SMALL ? 0 : status;
}

// ---------------------------------------------------------------------------
// The range list as groups.

struct Group {
    // Points at the start of the whole list, not at the group, and is borrowed from the context.
    // Indexes found through a group can therefore be stored and later used against the full list.
    const ZkFPERange *ranges = nullptr;
    std::uint32_t first = 0; // index of the group's first range in the list
    std::uint32_t count = 0;

    // Reads ranges[first] without looking at count, so the group must hold at least one range. For
    // group A packerReady checks this.
    const ZkFPERange &head() const { return ranges[first]; }

    // The index (in the whole list) of the first range holding c; false when
    // none does.
    bool find(std::uint32_t c, std::uint32_t *index) const {
        // The scan is in list order, so where ranges overlap the earlier one wins. *index is left
        // untouched when nothing matches.
        for (std::uint32_t i = first; i < first + count; ++i)
            if (ranges[i].firstChar <= c && c <= ranges[i].lastChar) {
                *index = i;
                return true;
            }
        return false;
    }

    // The first range of the group whose digit values hold d.
    const ZkFPERange *byDigit(std::uint32_t d) const {
        // Both bounds are inclusive. Where several ranges cover the same digit value the first in
        // the list is taken, so a group written through this lookup needs ranges with distinct
        // digit intervals to use them all.
        for (std::uint32_t i = first; i < first + count; ++i)
            if (ranges[i].firstIndex <= d && d <= ranges[i].lastIndex)
                return &ranges[i];
        return nullptr;
    }
};

// Group A reads and writes clear text. Groups B and C describe protected text, B for its last
// character and C for the characters before it.
struct Groups {
    Group a;
    Group b;
    Group c;
};

Groups groupsOf(const CorxFPECtx *fpe) {
    // The three groups lie back to back in one array in the order A, B, C. With counts 3, 1 and 2,
    // A covers indexes 0 to 2, B index 3 and C indexes 4 and 5.
    const ZkFPERangeList &list = fpe->rangeList;
    Groups groups;
    groups.a = {list.ranges, 0, list.inputRangeCount};
    groups.b = {list.ranges, list.inputRangeCount, list.finalRangeCount};
    groups.c = {list.ranges, list.inputRangeCount + list.finalRangeCount, list.otherRangeCount};
    return groups;
}

bool keyNumberMode(const CorxFPECtx *fpe) {
    // A non-zero key number switches embedding on by itself. Key number 0 is embedded only when
    // the flag asks for it, since 0 alone cannot be told from "no key number".
    return (fpe->rangeList.rangeFlags & ZK_FPE_RANGE_FLAG_EMBED_KEYNUM) != 0 || fpe->keyNumber != 0;
}

bool outputGroupsOn(const CorxFPECtx *fpe) {
    // Key-number mode implies the output groups: the number takes extra room, which comes from
    // protected positions having a larger radix than clear ones.
    return keyNumberMode(fpe) ||
           (fpe->rangeList.rangeFlags & ZK_FPE_RANGE_FLAG_GROUPS_MASK) == ZK_FPE_RANGE_FLAG_GROUPS_ALWAYS;
}

// In key-number mode both groups B and C must exist; otherwise both or none.
bool groupsConsistent(const CorxFPECtx *fpe) {
    // Callers run this before they build a plan, because protectedGroup(...).head() reads a range
    // of B or C without checking that the group has one.
    const bool final = fpe->rangeList.finalRangeCount != 0;
    const bool other = fpe->rangeList.otherRangeCount != 0;
    if (keyNumberMode(fpe))
        return final && other;
    return final == other;
}

// The group of position i of n in protected text: B for the last, C else.
const Group &protectedGroup(const Groups &groups, std::uint32_t i, std::uint32_t n) {
    // For a text of one character the only position is also the last, so it uses group B.
    return i + 1 == n ? groups.b : groups.c;
}

// How PackData reads a text: the same on words and on multiple-precision
// integers.
struct PackPlan {
    Groups groups;
    // Direction decides which side of the transformation the text is on: clear text when
    // encrypting, protected text when decrypting.
    bool encrypt = false;
    bool keyMode = false;
    // True in key-number mode too, so code that tests keyMode first handles the plain output-group
    // case in its else branch.
    bool outputGroups = false;
    // When set, the index of the range found at each position is recorded for UnpackData.
    bool classes = false;
};

PackPlan packPlanOf(const CorxFPECtx *fpe, std::uint32_t direction) {
    PackPlan plan;
    plan.groups = groupsOf(fpe);
    plan.encrypt = encrypting(direction);
    plan.keyMode = keyNumberMode(fpe);
    plan.outputGroups = outputGroupsOn(fpe);
    plan.classes = fpe->rangeList.rangeKind == ZK_FPE_RANGE_KIND_CLASSES;
    return plan;
}

// One position of the text as PackData reads it: the range of its character
// (recorded per position for range kind 2) and the radix of the second
// domain PackData builds alongside (0: none).
struct PackedPosition {
    const ZkFPERange *range = nullptr;
    std::uint32_t second = 0;
};

// Reads position i of the n characters of text; false when no range of the
// lookup group holds the character.
bool readPosition(const PackPlan &plan, CorxFPECtx *fpe, const unsigned char *text, std::uint32_t i,
                  std::uint32_t n, PackedPosition *position) {
    // Clear text is read with group A. Only the decrypting branch below changes the lookup,
    // because only then was the text written with groups B and C.
    const Group *lookup = &plan.groups.a;
    position->second = 0;
    if (plan.outputGroups && plan.encrypt) {
        // The clear text's own radices give the clear domain. The second radix adds the size of
        // the protected domain, which is needed only to work out how many key numbers fit.
        if (plan.keyMode)
            position->second = protectedGroup(plan.groups, i, n).head().radix;
    } else if (plan.outputGroups) {
        // Protected text is read with B or C, and the second radix rebuilds the clear domain. It
        // uses the first range of A at each position, because the original character's range is
        // not known here.
        lookup = &protectedGroup(plan.groups, i, n);
        position->second = plan.groups.a.head().radix;
    }
    std::uint32_t index = 0;
    if (!lookup->find(text[i], &index))
        return false;
    // find returned an index into the whole list, so going through groups.a.ranges is right even
    // when the match came from group B or C.
    position->range = &plan.groups.a.ranges[index];
    if (plan.classes)
        fpe->positionRanges[i] = index;
    return true;
}

// A packer's state must be complete before it runs: ranges and an mp-int
// context installed.
bool packerReady(const CorxFPECtx *fpe) {
    // Group A alone is tested here; whether B and C fit the mode is left to groupsConsistent.
    // CorxFreeFPECtx resets these fields, so a context whose packer was released fails this test.
    return fpe->mpCtx != nullptr && fpe->rangeList.ranges != nullptr && fpe->rangeList.inputRangeCount != 0;
}

// Replaces the position ranges by n zeroed entries and records n.  A block
// that already holds n entries is zeroed and kept: texts of one format come
// one after another with the same length, and a packer should not go to the
// allocator for every value.
int resetPositions(ZkMemoryCtx *memory, CorxFPECtx *fpe, std::uint32_t n, const char *function,
                   std::uint32_t line) {
    // A count of 0 goes on to the release below, and the upper limit keeps the byte size within 32
    // bits. Both cases must not reach the reuse branch.
    if (fpe->positionRanges != nullptr && n > 0 && n <= UINT32_MAX / sizeof(std::uint32_t)) {
        ZkU32 size = 0;
        ZkU32 flags = 0;
        memory->GetBufferInfo(fpe->positionRanges, &size, &flags);
        if (size >= n * sizeof(std::uint32_t)) {
            // Clears the whole block rather than the first n entries, so that a shorter text does
            // not leave range indexes of a longer earlier one behind.
            memory->Memset(fpe->positionRanges, 0, size, memory);
            fpe->symbolCount = n;
            return 0;
        }
    }
    // Reached when there is no block, the block is too small, or n is 0 or too large. The record
    // is emptied before the checks that can fail, so a failure leaves a NULL pointer with a count
    // of 0.
    wipeFree(memory, fpe->positionRanges);
    fpe->positionRanges = nullptr;
    fpe->symbolCount = 0;
    if (n > UINT32_MAX / sizeof(std::uint32_t))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if (n > 0) {
        const auto size = static_cast<std::uint32_t>(n * sizeof(std::uint32_t));
        fpe->positionRanges =
            static_cast<std::uint32_t *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, function, line));
        if (fpe->positionRanges == nullptr)
            return ZK_ERROR_MEMORY;
        memory->Memset(fpe->positionRanges, 0, size, memory);
    }
    // With n = 0 the pointer stays NULL and the count 0, which makes unpackData fall back to the
    // symbol count given by its caller.
    fpe->symbolCount = n;
    return 0;
}

// Writes a as minimal big-endian octets into buffer (size bytes).
int writeOctets(const ZkMpIntOps *ops, const ZkMpInt *a, unsigned char *buffer, std::uint32_t size,
                std::uint32_t *length) {
    // The conversion insists on reporting a sign; packer values are built from digits and radices,
    // and the sign is not looked at.
    int negative = 0;
    return ops->MpIntToOctetString(a, &negative, buffer, size, length);
}

// The last steps of every PackData: bit length of D, then D and V into the
// caller's buffers, or 22 with both lengths at D's octet length.
int finishPack(const ErrorSite &err, const ZkMpIntOps *ops, const ZkMpInt *value, const ZkMpInt *domain,
               unsigned char *valueBuffer, std::uint32_t bufferSize, std::uint32_t *valueLength,
               unsigned char *domainBuffer, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    // For four decimal digits D is 9999, which is 14 bits and 2 octets (27 0F). A value of 7 in
    // that domain is written as the single octet 07, so the two lengths handed back can differ.
    int bits = 0;
    if (int status = ops->GetBitLength(domain, &bits); status != 0)
        return err.pass(status, __LINE__);
    *bitLength = static_cast<std::uint32_t>(bits);
    std::uint32_t needed = 0;
    if (int status = octetLength(ops, domain, &needed); status != 0)
        return err.pass(status, __LINE__);
    // The size test uses D because V is at most D, so a buffer that holds D holds V as well. A
    // NULL buffer is answered in the same way as a short one, which lets a caller ask for the size
    // first.
    if (needed > bufferSize || valueBuffer == nullptr || domainBuffer == nullptr) {
        *valueLength = needed;
        *domainLength = needed;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    if (int status = writeOctets(ops, domain, domainBuffer, bufferSize, domainLength); status != 0)
        return err.pass(status, __LINE__);
    if (int status = writeOctets(ops, value, valueBuffer, bufferSize, valueLength); status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

// Wipes and releases the context's slot-count octets and allocates a block
// of length bytes for new ones; NULL when the allocation fails (the context
// then holds none).
unsigned char *newSlotCount(ZkMemoryCtx *memory, CorxFPECtx *fpe, std::uint32_t length) {
    // The fields are cleared before the allocation, so a failed allocation cannot leave the
    // context pointing at released memory.
    wipeFree(memory, fpe->slotCountOctets);
    fpe->slotCountOctets = nullptr;
    fpe->slotCountLength = 0;
    return static_cast<unsigned char *>(
        qbr::tableAlloc(memory, length, ZK_MEM_FLAG_OWNED_COPY, "CorxASCIIPackData", __LINE__));
}

// Stores q as the slot-count octets of the context.
int storeSlotCount(const ErrorSite &err, ZkMemoryCtx *memory, const ZkMpIntOps *ops, CorxFPECtx *fpe,
                   const ZkMpInt *q) {
    // First measured, then reused as the buffer size and as the length written.
    std::uint32_t length = 0;
    if (int status = octetLength(ops, q, &length); status != 0)
        return err.pass(status, __LINE__);
    unsigned char *octets = newSlotCount(memory, fpe, length);
    if (octets == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = writeOctets(ops, q, octets, length, &length); status != 0) {
        // The block is not yet attached to the context at this point, so it has to be released
        // here or it would leak.
        wipeFree(memory, octets);
        return err.pass(status, __LINE__);
    }
    // Attached only after the octets are complete; until then newSlotCount has left the context
    // without a slot count, and an unpack in key-number mode would refuse to run.
    fpe->slotCountOctets = octets;
    fpe->slotCountLength = length;
    return 0;
}

// The radix of a range, read once per position.
struct Digit {
    std::uint32_t value = 0;
    std::uint32_t radix = 0;
};

// ---------------------------------------------------------------------------
// Values of at most 64 bits.
//
// Most formats (card numbers, account numbers, identifiers of up to 19
// decimal digits) have domains below 2^64, and the ranges packer then works
// on u64 words: no multiple-precision integers, no allocation per value.  The
// word path covers only the runs that succeed with every intermediate value
// in 64 bits, plus PackData's 22 of the buffer protocol; anything else (a
// product or sum past 2^64, and every failure of the text or value) answers
// kBeyondWords, and the multiple-precision path runs the whole value from the
// start, so statuses, output bytes and the state left in the context are
// always those of the multiple-precision arithmetic.  The word path writes
// nothing the multiple-precision path would not write the same way.  (Only
// an allocation failure can tell them apart: the word path makes none where
// the other makes some.)

constexpr int kBeyondWords = -1;

// On overflow the builtin still stores the wrapped product in *a. After a false result the
// accumulator is useless, which is why callers give up the word path at once.
bool mulWord(std::uint64_t *a, std::uint64_t b) { return !__builtin_mul_overflow(*a, b, a); }
bool addWord(std::uint64_t *a, std::uint64_t b) { return !__builtin_add_overflow(*a, b, a); }

// The octet length of a without leading zero bytes (1 for 0).
std::uint32_t wordOctets(std::uint64_t a) {
    // The bound of 8 comes first in the condition, because shifting a 64-bit word by 64 is
    // undefined. For 0x1FF the shift by 8 leaves 1 and the shift by 16 leaves 0, so the length is
    // 2.
    std::uint32_t length = 1;
    while (length < 8 && (a >> (8 * length)) != 0)
        ++length;
    return length;
}

// Writes a as wordOctets(a) big-endian octets.
void writeWord(std::uint64_t a, unsigned char *out) {
    // The caller must provide wordOctets(a) bytes; there is no size check here. For 10000 (0x2710)
    // the length is 2 and the octets are 27 10.
    const std::uint32_t length = wordOctets(a);
    for (std::uint32_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(a >> (8 * (length - 1 - i)));
}

// Reads big-endian octets into *a; false when they exceed 64 bits or are
// none (the multiple-precision reading decides those).
bool readWord(const unsigned char *bytes, std::uint32_t length, std::uint64_t *a) {
    if (bytes == nullptr || length == 0)
        return false;
    // Leading zeros do not count towards the limit, so nine octets that begin with 00 still fit.
    // Input made of zeros alone skips the loop below and reads as 0.
    std::uint32_t first = 0;
    while (first < length && bytes[first] == 0)
        ++first;
    if (length - first > 8)
        return false;
    std::uint64_t value = 0;
    for (std::uint32_t i = first; i < length; ++i)
        value = value << 8 | bytes[i];
    *a = value;
    return true;
}

// The slot count q as the context's slot-count octets; a block of the same
// length is overwritten in place.
int storeSlotCountWord(const ErrorSite &err, ZkMemoryCtx *memory, CorxFPECtx *fpe, std::uint64_t q) {
    const std::uint32_t length = wordOctets(q);
    // Texts of one format usually give a q of the same length, so the block is kept. Another
    // length needs a new block, because slotCountLength must match the octets exactly.
    if (fpe->slotCountOctets == nullptr || fpe->slotCountLength != length) {
        unsigned char *octets = newSlotCount(memory, fpe, length);
        if (octets == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        fpe->slotCountOctets = octets;
    }
    writeWord(q, fpe->slotCountOctets);
    fpe->slotCountLength = length;
    return 0;
}

// PackData's digits and finish on words (steps 4 to 8), after the position
// ranges were reset and the groups checked.
int packWords(const ErrorSite &err, ZkMemoryCtx *memory, CorxFPECtx *fpe, std::uint32_t direction,
              const unsigned char *text, std::uint32_t n, unsigned char *valueBuffer, std::uint32_t bufferSize,
              std::uint32_t *valueLength, unsigned char *domainBuffer, std::uint32_t *domainLength,
              std::uint32_t *bitLength) {
    const PackPlan plan = packPlanOf(fpe, direction);
    const bool encrypt = plan.encrypt;
    const bool keyMode = plan.keyMode;
    const bool outputGroups = plan.outputGroups;

    // v is the value read so far, m the largest value the radices read so far allow, and m2 the
    // same maximum for the second domain. Each is kept by multiplying by the radix and adding a
    // digit.
    std::uint64_t v = 0, m = 0, m2 = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        PackedPosition position;
        // The multiple-precision path reads the text again from its first character and raises the
        // error there. Position indexes already stored are simply written again with the same
        // values.
        if (!readPosition(plan, fpe, text, i, n, &position))
            return kBeyondWords;
        const std::uint32_t r = position.range->radix;
        const std::uint32_t second = position.second;
        // Digits and radix terms in u32 arithmetic, as the multiple-precision
        // path hands them to AddUInt32.
        const std::uint32_t digit = text[i] - position.range->offset;
        // Nothing has been accumulated at the first position, so there is nothing to shift. With
        // the ASCII ranges "4B" gives v = 4, then 4 * 26 + 1 = 105, while m goes from 9 to 9 * 26
        // + 25 = 259.
        if (i > 0 && (!mulWord(&v, r) || !mulWord(&m, r) || (second != 0 && !mulWord(&m2, second))))
            return kBeyondWords;
        if (!addWord(&v, digit) || !addWord(&m, static_cast<std::uint32_t>(r - 1)) ||
            (second != 0 && !addWord(&m2, static_cast<std::uint32_t>(second - 1))))
            return kBeyondWords;
    }

    // Unless the text is protected text that was read with output groups, the domain is the one
    // made by its own radices.
    std::uint64_t domain = m;
    if (keyMode) {
        // Both maxima are about to be raised by 1 to become domain sizes, which would wrap to 0 at
        // the top of the word.
        if (m == UINT64_MAX || m2 == UINT64_MAX)
            return kBeyondWords;
        // q is the number of key numbers each clear value has room for. Two positions with clear
        // radix 10 and protected radix 36 give 100 and 1296, so q = 12 and key numbers 0 to 11
        // fit.
        const std::uint64_t clear = (encrypt ? m : m2) + 1;
        const std::uint64_t q = ((encrypt ? m2 : m) + 1) / clear;
        if (encrypt) {
            const std::uint32_t test = fpe->secondKeyNumber > fpe->keyNumber ? fpe->secondKeyNumber : fpe->keyNumber;
            // Key numbers run from 0 to q - 1, so equality is already too large. q may also be 0
            // here, and then no number passes.
            if (test >= q)
                return kBeyondWords;
            // UnpackData multiplies by this q after the cipher has run. It is stored before the
            // buffer sizes are checked, and a repeated call with larger buffers stores it again.
            if (int status = storeSlotCountWord(err, memory, fpe, q); status != 0)
                return status;
        } else {
            // The test for 0 must come first, as it guards both divisions. With q = 12, clear
            // maximum 99 and key number 5, v = 509 passes: 509 / 12 = 42 and 509 % 12 = 5.
            if (q == 0 || v / q > m2 || v % q != fpe->keyNumber)
                return kBeyondWords;
            // Drops the embedded key number, so that what goes to the cipher is the value in the
            // clear domain (42 in the example above).
            v /= q;
            domain = m2;
        }
    } else if (outputGroups && !encrypt) {
        // Groups B and C may have larger radices than A, so protected text can spell a number that
        // no clear text of this length has.
        if (v > m2)
            return kBeyondWords;
        domain = m2;
    }

    *bitLength = domain == 0 ? 1 : static_cast<std::uint32_t>(64 - __builtin_clzll(domain));
    // Both buffers are judged by the octets of D. This failure is answered here instead of through
    // kBeyondWords, because the lengths and status are the same as those of finishPack.
    const std::uint32_t needed = wordOctets(domain);
    if (needed > bufferSize || valueBuffer == nullptr || domainBuffer == nullptr) {
        *valueLength = needed;
        *domainLength = needed;
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    // writeWord has no bound of its own. V exceeds D only where a range yields digits outside its
    // radix, and the multiple-precision path then decides the outcome.
    if (wordOctets(v) > bufferSize)
        return kBeyondWords;
    // Written only once nothing can fail any more, so a run that is handed to the other path
    // leaves the caller's buffers untouched.
    writeWord(domain, domainBuffer);
    *domainLength = needed;
    writeWord(v, valueBuffer);
    *valueLength = wordOctets(v);
    return 0;
}

// Runs the steps that both kinds of arithmetic need, tries words when asked, and otherwise does
// the whole calculation on multiple-precision integers. Everything the word path gave up on is
// decided below it.
int packText(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction,
             const unsigned char *text, std::uint32_t n, unsigned char *valueBuffer, std::uint32_t bufferSize,
             std::uint32_t *valueLength, unsigned char *domainBuffer, std::uint32_t *domainLength,
             std::uint32_t *bitLength, bool words) {
    ZkMemoryCtx *memory = ctx->memory;
    // Done first, because readPosition writes into the record and UnpackData takes its character
    // count from it. The length is that of the text after conversion.
    if (int status = resetPositions(memory, fpe, n, "CorxASCIIPackData", __LINE__); status != 0)
        return err.raise(status, __LINE__);
    if (!groupsConsistent(fpe))
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    if (words) {
        const int status = packWords(err, memory, fpe, direction, text, n, valueBuffer, bufferSize, valueLength,
                                     domainBuffer, domainLength, bitLength);
        // Any other status is final, including the "buffer too small" answer and a failed
        // allocation.
        if (status != kBeyondWords)
            return status;
    }

    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    // Same roles as the words in packWords. Nothing assigns them before the loop, so the sums rely
    // on a newly created integer being 0.
    Mp v(ops), m(ops), m2(ops);
    if (int status = createAll(fpe->mpCtx, v, m, m2); status != 0)
        return err.pass(status, __LINE__);

    const PackPlan plan = packPlanOf(fpe, direction);
    const bool encrypt = plan.encrypt;
    const bool keyMode = plan.keyMode;
    const bool outputGroups = plan.outputGroups;

    for (std::uint32_t i = 0; i < n; ++i) {
        PackedPosition position;
        // This is where a character outside the ranges gets its status, also for texts that the
        // word path had started on.
        if (!readPosition(plan, fpe, text, i, n, &position))
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const ZkFPERange &range = *position.range;
        const std::uint32_t r = range.radix;
        const std::uint32_t second = position.second;
        // The multiplications precede the additions so that the new digit lands in the lowest
        // place. "407" in decimal gives 4, 40, 407 for V and 9, 99, 999 for M.
        if (i > 0) {
            if (int status = ops->MultiplyUInt32(v.get(), r, v.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->MultiplyUInt32(m.get(), r, m.get()); status != 0)
                return err.pass(status, __LINE__);
            if (second != 0)
                if (int status = ops->MultiplyUInt32(m2.get(), second, m2.get()); status != 0)
                    return err.pass(status, __LINE__);
        }
        if (int status = ops->AddUInt32(v.get(), text[i] - range.offset, v.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(m.get(), r - 1, m.get()); status != 0)
            return err.pass(status, __LINE__);
        // m2 stays untouched where there is no second domain; the later code reads it only in the
        // modes that set a second radix.
        if (second != 0)
            if (int status = ops->AddUInt32(m2.get(), second - 1, m2.get()); status != 0)
                return err.pass(status, __LINE__);
    }

    // Refers to one of the local integers and may be switched to m2 below. Both live until
    // finishPack has written the octets.
    const ZkMpInt *domain = m.get();
    // After the first division k holds a remainder nobody needs. When decrypting, clear and k are
    // used again for the quotient and remainder of the value itself.
    Mp q(ops), k(ops), clear(ops), protect(ops);
    if (int status = createAll(fpe->mpCtx, q, k, clear, protect); status != 0)
        return err.pass(status, __LINE__);
    if (keyMode) {
        // clear = M + 1 and protect = M2 + 1 when encrypting; the other way
        // round when decrypting.  q = floor(protected domain / clear domain).
        const ZkMpInt *clearMax = encrypt ? m.get() : m2.get();
        const ZkMpInt *protectMax = encrypt ? m2.get() : m.get();
        if (int status = ops->AddUInt32(clearMax, 1, clear.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(protectMax, 1, protect.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->Divide(protect.get(), clear.get(), q.get(), k.get()); status != 0)
            return err.pass(status, __LINE__);
        // Needed only when decrypting, where q becomes a divisor. When encrypting, a q of 0 is
        // caught by the comparison with the key number, as no number is below 0.
        int qClass = 0;
        if (int status = ops->EvenOddZeroPositiveNegative(q.get(), &qClass); status != 0)
            return err.pass(status, __LINE__);
        if (encrypt) {
            // The second key number (the largest number of the key's
            // family) decides the capacity; the number actually embedded
            // must fit as well, or it would spill into the value.
            const std::uint32_t test =
                fpe->secondKeyNumber > fpe->keyNumber ? fpe->secondKeyNumber : fpe->keyNumber;
            Mp t(ops);
            int below = 0;
            if (int status = t.create(fpe->mpCtx); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->UInt32ToMpInt(test, t.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->Compare(t.get(), q.get(), &below); status != 0)
                return err.pass(status, __LINE__);
            // Compare yields zero or more when the number is equal to or above q. With q = 12 the
            // largest number accepted is 11.
            if (below >= 0)
                return err.raise(ZK_ERROR_TOO_SHORT_FOR_EFPE_KEYNUM, __LINE__);
            // Kept in the context because UnpackData receives only the enciphered value and needs
            // q to make room for the key number.
            if (int status = storeSlotCount(err, memory, ops, fpe, q.get()); status != 0)
                return status;
        } else {
            // A protected alphabet smaller than the clear one leaves no room
            // for any value: nothing can have been protected with it.
            if (qClass == ZK_MP_INT_ZERO)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            // Undoes V * q + key number: the quotient goes into clear and the remainder into k.
            // For 509 and q = 12 these are 42 and 5.
            if (int status = ops->Divide(v.get(), q.get(), clear.get(), k.get()); status != 0)
                return err.pass(status, __LINE__);
            int cmp = 0;
            if (int status = ops->Compare(clear.get(), m2.get(), &cmp); status != 0)
                return err.pass(status, __LINE__);
            // The floor in q leaves protected numbers unused at the top. With 1296 protected and
            // 100 clear values, numbers from 1200 upwards give a quotient above 99 and are
            // refused.
            if (cmp > 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            ZkU32 embedded = 0;
            // A remainder too large for 32 bits cannot equal the context's key number, so a failed
            // conversion counts as a mismatch too. The range check above comes first and decides
            // the status when both would fail.
            if (ops->MpIntToUInt32(k.get(), &embedded, 0) != 0 || embedded != fpe->keyNumber)
                return err.raise(ZK_ERROR_MISMATCHED_KEYNUM, __LINE__);
            if (int status = ops->MpIntToMpInt(clear.get(), v.get()); status != 0)
                return err.pass(status, __LINE__);
            // The cipher works on the clear domain in both directions, so D must describe the
            // clear text although protected text was read.
            domain = m2.get();
        }
    } else if (outputGroups && !encrypt) {
        // Protected text read with groups B and C; the value must lie in
        // the clear domain the cipher works on.
        int cmp = 0;
        if (int status = ops->Compare(v.get(), m2.get(), &cmp); status != 0)
            return err.pass(status, __LINE__);
        if (cmp > 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        domain = m2.get();
    }
    return finishPack(err, ops, v.get(), domain, valueBuffer, bufferSize, valueLength, domainBuffer, domainLength,
                      bitLength);
}

// Where position p of the output takes its character from.
struct OutputPlace {
    // The comment's "kind 1" and "kind 2" are the alphabet and the classes range kinds: with an
    // alphabet the digit picks the range from the group, with classes the position already fixes
    // it.
    const Group *group = nullptr;   // kind 1, or kind 2 with a group: the group's first range
    const ZkFPERange *range = nullptr; // kind 2: the range itself

    // A fixed range supplies its own radix. Otherwise the first range of the group speaks for the
    // whole group, so the ranges of an alphabet are expected to share one radix.
    std::uint32_t radix() const { return range != nullptr ? range->radix : group->head().radix; }
    std::uint32_t zeroChar() const { return range != nullptr ? range->zeroChar : group->head().zeroChar; }
    // The range that writes digit d; NULL when none does.
    const ZkFPERange *rangeOf(std::uint32_t d) const { return range != nullptr ? range : group->byDigit(d); }
};

// How UnpackData writes a text: the same on words and on multiple-precision
// integers.
struct UnpackPlan {
    Groups groups;
    bool encrypt = false;
    // Set only when encrypting. Decrypted text is written with group A even if the protected text
    // was read with B and C.
    bool withGroups = false; // protected text written with groups B and C
    bool classes = false;
    bool recorded = false; // positions take the ranges PackData recorded
};

UnpackPlan unpackPlanOf(const CorxFPECtx *fpe, std::uint32_t direction) {
    UnpackPlan plan;
    plan.groups = groupsOf(fpe);
    plan.encrypt = encrypting(direction);
    // The direction matters because the output groups describe protected text, and only encryption
    // writes that.
    plan.withGroups = outputGroupsOn(fpe) && plan.encrypt;
    plan.classes = fpe->rangeList.rangeKind == ZK_FPE_RANGE_KIND_CLASSES;
    // With output groups on, the record cannot be used in either direction: encryption must write
    // B and C, and after reading protected text the record holds indexes of B and C, not of A.
    plan.recorded = plan.classes && !plan.withGroups && !outputGroupsOn(fpe);
    return plan;
}

// Positions read from recorded ranges need PackData's record of count of
// them.
bool recordHolds(const UnpackPlan &plan, const CorxFPECtx *fpe, std::uint32_t count) {
    // A longer record is accepted, a shorter one is not, since placeOf indexes positionRanges
    // without a check of its own.
    return !plan.recorded || (fpe->positionRanges != nullptr && fpe->symbolCount >= count);
}

OutputPlace placeOf(const UnpackPlan &plan, const CorxFPECtx *fpe, std::uint32_t p, std::uint32_t count) {
    OutputPlace place;
    // Takes count so that the last output position can be recognised and given group B.
    place.group = plan.withGroups ? &protectedGroup(plan.groups, p, count) : &plan.groups.a;
    // With recorded ranges each position gets back the kind of character it had: "4B" becomes a
    // digit followed by a capital letter. Without a record the first range of the group is used.
    if (plan.classes)
        place.range = plan.recorded ? &plan.groups.a.ranges[fpe->positionRanges[p]] : &place.group->head();
    return place;
}

// The longest text the word path of UnpackData writes (on the stack); a
// value below 2^64 has at most 64 digits, the rest is left padding.
constexpr std::uint32_t kWordTextLimit = 256;

// Converts text back as the text kind says and copies it over the output
// (count bytes at most).
int writeOutput(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t textKind,
                const unsigned char *text, std::uint32_t count, unsigned char *output, std::uint32_t *outputLength) {
    // The converted text lives in this object until the copy below is done, which is why the
    // length check and the copy stay in this function.
    Converted back(ctx);
    if (int status = back.run(unpackConverts(textKind, fpe), kFromWorkingSet, text, count); status != 0)
        return err.pass(status, __LINE__);
    // The caller's buffer holds count bytes: a conversion that grows the
    // text must not write past it.
    if (back.length() > count) {
        *outputLength = back.length();
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }
    ctx->memory->Memcpy(output, back.text(), back.length(), ctx->memory);
    *outputLength = back.length();
    return 0;
}

// A text of count bytes on the stack, wiped on scope exit.
class WordText {
public:
    // The array has a fixed size and count is not checked here, so the caller must have compared
    // it with kWordTextLimit.
    explicit WordText(std::uint32_t count) : count_(count) {}
    WordText(const WordText &) = delete;
    WordText &operator=(const WordText &) = delete;
    // OPENSSL_cleanse is used because a plain memset on an object about to disappear may be
    // dropped by the optimizer. It covers the count bytes in use, not the whole array.
    ~WordText() { OPENSSL_cleanse(bytes_, count_); }
    unsigned char *data() { return bytes_; }

private:
    std::uint32_t count_;
    unsigned char bytes_[kWordTextLimit];
};

// UnpackData's steps 2 to 7 on words, after the group check; kBeyondWords
// for a value or product past 64 bits and for every failure.
int unpackWords(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction,
                std::uint32_t textKind, const unsigned char *value, std::uint32_t valueLength,
                std::uint32_t count, unsigned char *output, std::uint32_t *outputLength) {
    // Must stay ahead of the WordText below, whose array has exactly this limit.
    if (count > kWordTextLimit)
        return kBeyondWords;
    std::uint64_t v = 0;
    if (!readWord(value, valueLength, &v))
        return kBeyondWords;
    const UnpackPlan plan = unpackPlanOf(fpe, direction);
    // Puts the key number into the lowest part of the value: v * q + key number. With v = 42, q =
    // 12 and key number 5 the result is 509.
    if (plan.withGroups && keyNumberMode(fpe)) {
        std::uint64_t q = 0;
        // A missing slot count, like an overflow, is left to the multiple-precision path, which
        // tells the two apart and gives the former its "invalid call order" status.
        if (fpe->slotCountLength == 0 || !readWord(fpe->slotCountOctets, fpe->slotCountLength, &q) ||
            !mulWord(&v, q) || !addWord(&v, fpe->keyNumber))
            return kBeyondWords;
    }
    if (!recordHolds(plan, fpe, count))
        return kBeyondWords;

    WordText text(count);
    // Digits come out of the division lowest first, so the text is filled from its last position
    // towards the first.
    std::uint32_t p = count;
    // Starts false even when v is 0, so at least one digit is written before the padding takes
    // over.
    bool zero = false;
    while (p > 0 && !zero) {
        --p;
        const OutputPlace place = placeOf(plan, fpe, p, count);
        const std::uint32_t r = place.radix();
        // A radix of 0 would make the division below undefined. The multiple-precision division
        // decides what such a range list means.
        if (r == 0)
            return kBeyondWords;
        // With radix 36 at both positions, 509 gives d = 5 at the last one and leaves 14, which
        // then gives d = 14 and leaves 0. This reverses the accumulation in packWords.
        const auto d = static_cast<std::uint32_t>(v % r);
        v /= r;
        const ZkFPERange *range = place.rangeOf(d);
        if (range == nullptr)
            return kBeyondWords;
        // Reverse of the subtraction of offset in PackData; both sides must use the same range for
        // the character to come back.
        text.data()[p] = static_cast<unsigned char>(d + range->offset);
        zero = v == 0;
    }
    // Something of v is left after the first position was filled, so the value needs more than
    // count characters.
    if (!zero)
        return kBeyondWords;
    // The remaining positions get the zero character of their own range, which keeps the length.
    // Value 7 in four decimal positions becomes "0007".
    while (p > 0) {
        --p;
        text.data()[p] = static_cast<unsigned char>(placeOf(plan, fpe, p, count).zeroChar());
    }
    return writeOutput(err, ctx, fpe, textKind, text.data(), count, output, outputLength);
}

// Writes a value as count characters. The steps are those of unpackWords, but here each failure
// gets its own status and the text has no length limit of its own.
int unpackValue(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction,
                std::uint32_t textKind, const unsigned char *value, std::uint32_t valueLength,
                std::uint32_t count, unsigned char *output, std::uint32_t *outputLength, bool words) {
    ZkMemoryCtx *memory = ctx->memory;
    if (!groupsConsistent(fpe))
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    if (words) {
        // The word path writes to the caller's output only in its last step, so after kBeyondWords
        // the run can begin again from the value's octets.
        const int status =
            unpackWords(err, ctx, fpe, direction, textKind, value, valueLength, count, output, outputLength);
        if (status != kBeyondWords)
            return status;
    }
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    Mp v(ops);
    if (int status = v.create(fpe->mpCtx); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, value, valueLength, v.get()); status != 0)
        return err.pass(status, __LINE__);

    const UnpackPlan plan = unpackPlanOf(fpe, direction);
    if (plan.withGroups && keyNumberMode(fpe)) {
        // q comes from the PackData run on the same context. Without one the value cannot be moved
        // into the protected domain.
        if (fpe->slotCountOctets == nullptr || fpe->slotCountLength == 0)
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
        Mp q(ops);
        if (int status = q.create(fpe->mpCtx); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->OctetStringToMpInt(0, fpe->slotCountOctets, fpe->slotCountLength, q.get());
            status != 0)
            return err.pass(status, __LINE__);
        // The key number may be added only after the multiplication, which leaves the values 0 to
        // q - 1 free at the bottom.
        if (int status = ops->Multiply(v.get(), q.get(), v.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(v.get(), fpe->keyNumber, v.get()); status != 0)
            return err.pass(status, __LINE__);
    }
    if (!recordHolds(plan, fpe, count))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    // Allocated to fit count, so it also serves the texts that are too long for the stack buffer
    // of the word path.
    Block text(memory);
    if (!text.allocate(count, "CorxASCIIUnpackData", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t p = count;
    // Any class other than zero will do as a start: it lets the loop run once, so that a value of
    // 0 still produces a digit.
    int zero = ZK_MP_INT_POSITIVE_ODD;
    while (p > 0 && zero != ZK_MP_INT_ZERO) {
        --p;
        const OutputPlace place = placeOf(plan, fpe, p, count);
        ZkU32 d = 0;
        // Leaves the quotient in v for the next position and puts the remainder, the digit of this
        // position, into d.
        if (int status = ops->DivideUInt32(v.get(), place.radix(), v.get(), &d); status != 0)
            return err.pass(status, __LINE__);
        const ZkFPERange *range = place.rangeOf(d);
        // The digit is below the radix, yet no range of the group covers it. That is a fault of
        // the range list and not of the value, hence the general error.
        if (range == nullptr)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        text.data()[p] = static_cast<unsigned char>(d + range->offset);
        if (int status = ops->EvenOddZeroPositiveNegative(v.get(), &zero); status != 0)
            return err.pass(status, __LINE__);
    }
    // Digits are left over although the first position has been filled: the value does not fit in
    // count characters.
    if (zero != ZK_MP_INT_ZERO)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    while (p > 0) {
        --p;
        text.data()[p] = static_cast<unsigned char>(placeOf(plan, fpe, p, count).zeroChar());
    }

    return writeOutput(err, ctx, fpe, textKind, text.data(), count, output, outputLength);
}

// The argument checks shared by the packer operations.
int checkPackerCall(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe) {
    // Order matters: the pointers are tested before isLibCtx looks at the context and packerReady
    // reads the packer state.
    if (ctx == nullptr || fpe == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    if (!packerReady(fpe))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// Installing a packer.

constexpr ZkFPERange kDigits = {48, 57, 0, 9, 48, 48, 10};
// Letters A to Z stand for digits 0 to 25, so 'C' is 67 - 65 = 2. The digits restart at 0 in each
// class, so the digit alone does not tell the class; the position record does.
constexpr ZkFPERange kUpper = {65, 90, 0, 25, 65, 65, 26};
constexpr ZkFPERange kLower = {97, 122, 0, 25, 97, 97, 26};

// What one packing scheme installs. The tables are static, and installPacker copies the ranges, so
// the context owns memory it can release.
struct PackerTable {
    const ZkFPERange *ranges;
    std::uint32_t count;
    std::uint32_t kind;
    CorxFPEPackData pack;
    CorxFPEUnpackData unpack;
    // Whether the scheme can read a key number out of protected text; if so,
    // CorxASCIIRetrieveKeyNum is installed in the cipher's class context.
    bool retrieveKeyNum;
};

CorxCipherClassCtx *classCtxOfFPE(CorxFPECtx *fpe) {
    // Steps back from the embedded member to the structure around it. This holds only for an fpe
    // that is the fpe member of a CorxFPECipherHead; a free-standing CorxFPECtx would give a
    // meaningless pointer.
    auto *head = reinterpret_cast<CorxFPECipherHead *>(reinterpret_cast<unsigned char *>(fpe) -
                                                      offsetof(CorxFPECipherHead, fpe));
    return &head->cipher;
}

int installPacker(const char *name, ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector,
                  const PackerTable &table) {
    // Created without an object, which is added once the pointer has been checked, so that a
    // failure is not recorded against something that is not an algorithm object.
    ErrorSite err(nullptr, nullptr, kSource, name);
    if (selector != ZK_SEL_PACKING_SCHEME)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (object == nullptr || info == nullptr || info->fpeCtx == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(object)->libCtx;
        CorxFPECtx *fpe = info->fpeCtx;
        // The earlier packer goes first. If a later step fails, the context has no mp-int context
        // and no ranges, and the packer calls answer "invalid call order".
        CorxFreeFPECtx(object, ctx, fpe);

        // The caller's packing info takes precedence as the mp-int context; without it the one
        // registered with the library context is used.
        ZkObject *mp = info->packingInfo;
        if (mp == nullptr)
            mp = CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx));
        if (mp == nullptr || !qbr::isMpIntCtx(mp))
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

        ZkMemoryCtx *memory = ctx->memory;
        const auto size = static_cast<std::uint32_t>(table.count * sizeof(ZkFPERange));
        auto *ranges = static_cast<ZkFPERange *>(qbr::tableAlloc(memory, size, ZK_MEM_FLAG_OWNED_COPY, name, __LINE__));
        if (ranges == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // A private copy is needed because CorxFreeFPECtx releases rangeList.ranges through the
        // memory context.
        for (std::uint32_t i = 0; i < table.count; ++i)
            ranges[i] = table.ranges[i];
        // Taken after the allocation, so a failure here has only the copied table to undo. The
        // context owns this reference until CorxFreeFPECtx gives it back.
        if (int status = ZkAcquireObjectReference(mp); status != 0) {
            wipeFree(memory, ranges);
            return err.pass(status, __LINE__);
        }
        fpe->mpCtx = static_cast<ZkMpIntCtx *>(mp);
        fpe->PackData = table.pack;
        fpe->UnpackData = table.unpack;
        // The whole list is this packer's: groups B and C of an earlier list
        // would point past the new table.
        fpe->rangeList = ZkFPERangeList{table.count, table.kind, 0, 0, 0, ranges};
        fpe->packedUnit = 1;
        if (table.retrieveKeyNum)
            classCtxOfFPE(fpe)->RetrieveKeyNum = CorxASCIIRetrieveKeyNum;
        return 0;
    });
}

// Declared ahead because the two functions call each other: a choose object passes the parameter
// to its members, and each member goes through the full parameter check again.
int packingSchemeParam(ZkAlgorithmObject *object, void *info, ZkU32 selector);

int choosePackingScheme(const ErrorSite &err, CorxCipherClassCtx *classCtx, void *info) {
    const auto *own = qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx);
    // Members are set in order and the first failure ends the loop, so members before it keep the
    // new packing scheme.
    for (ZkAlgorithmObject *member : own->members) {
        if (member == nullptr)
            return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
        if (int status = packingSchemeParam(member, info, ZK_SEL_ALGORITHM_PARAM_SET); status != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

int packingSchemeParam(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    ErrorSite err(nullptr, nullptr, kSource, "ZkAlgorithmParamFPEPackingScheme");
    // Reading the parameter has its own status, so it is told apart from an unknown selector
    // before the object is looked at.
    if (selector == ZK_SEL_ALGORITHM_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (selector != ZK_SEL_ALGORITHM_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(object);
    if (classCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
    // A choose object hands the scheme to its member ciphers and installs nothing in its own
    // context. Its info is checked when the first member is set.
    if (object->subtype == ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
        return choosePackingScheme(err, classCtx, info);
    const auto *scheme = static_cast<const ZkFPEPackingSchemeInfo *>(info);
    if (scheme == nullptr || scheme->packing == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // Lives on the stack for the length of the call; the packing function receives the context to
    // fill through it and must not keep the pointer.
    ZkFPEPackingInfo packing{scheme->packingInfo, qbr::fpeCtxOf(classCtx)};
    // The scheme is itself a function such as ZkFPEPackingASCII, called with the selector that
    // installPacker insists on.
    return err.pass(scheme->packing(object, &packing, ZK_SEL_PACKING_SCHEME), __LINE__);
}

} // namespace

// ---------------------------------------------------------------------------
// The packing-scheme parameter and the FPE context's life.

extern "C" ZK_EXPORT int ZkAlgorithmParamFPEPackingScheme(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    // The object is attached to the error site before the guarded call, so that a failure caught
    // by the guard can also be recorded against it.
    ErrorSite err(nullptr, nullptr, kSource, "ZkAlgorithmParamFPEPackingScheme");
    if (qbr::isAlgorithmObject(object))
        err.setObject(object);
    return qbr::guarded(err, [&] { return packingSchemeParam(object, info, selector); });
}

// Releases what the context refers to, not the context itself, which is part of the cipher's class
// context. Pointers and counts are reset along the way, so a second call finds nothing left to
// release, and a new packer can be installed afterwards.
void CorxFreeFPECtx(ZkAlgorithmObject *object, ZkLibCtx *ctx, CorxFPECtx *fpe) {
    if (ctx == nullptr || fpe == nullptr)
        return;
    ZkMemoryCtx *memory = ctx->memory;
    if (fpe->mpCtx != nullptr)
        ZkDestroyMpIntCtx(&fpe->mpCtx);
    fpe->mpCtx = nullptr;
    // The destroy function is called while both fields are still set and only then forgotten. A
    // context without a destroy function is just dropped.
    if (fpe->packerCtxDestroy != nullptr && fpe->packerCtx != nullptr)
        fpe->packerCtxDestroy(object, fpe->packerCtx);
    fpe->packerCtxDestroy = nullptr;
    fpe->packerCtx = nullptr;
    wipeFree(memory, fpe->slotCountOctets);
    fpe->slotCountOctets = nullptr;
    fpe->slotCountLength = 0;
    wipeFree(memory, fpe->rangeList.ranges);
    fpe->rangeList.ranges = nullptr;
    // Together with the NULL pointers this makes packerReady answer false until another packer is
    // installed.
    fpe->rangeList.inputRangeCount = 0;
    wipeFree(memory, fpe->positionRanges);
    fpe->positionRanges = nullptr;
    fpe->symbolCount = 0;
    fpe->packedUnit = 1;
}

int CorxAllocFPECipherClassCtx(ZkAlgorithmObject *object, std::uint32_t ownSize, std::uint32_t plaintextBlockSize,
                               std::uint32_t ciphertextBlockSize, std::uint32_t vectorLength,
                               CorxCipherClassCtx **classCtx) {
    ErrorSite err(nullptr, object, kSource, "CorxAllocFPECipherClassCtx");
    // Guards the addition below: without it a huge ownSize would wrap to a small 32-bit size, and
    // the block would be shorter than the structures placed in it.
    if (ownSize > UINT32_MAX - sizeof(CorxFPECipherHead))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const auto size = static_cast<std::uint32_t>(sizeof(CorxFPECipherHead) + ownSize);
    // The result goes into a local first, so the caller's pointer is left alone when the
    // allocation fails.
    CorxCipherClassCtx *made = nullptr;
    if (int status =
            CorxAllocCipherClassCtx(object, size, plaintextBlockSize, ciphertextBlockSize, vectorLength, &made);
        status != 0)
        return err.pass(status, __LINE__);
    CorxFPECtx *fpe = qbr::fpeCtxOf(made);
    fpe->packedUnit = 1;
    // Points back into the same block, so it needs no release of its own.
    made->inner = fpe;
    *classCtx = made;
    return 0;
}

int CorxFPECipherClassCtxDestroy(ZkObject *object, void *classCtx) {
    if (object == nullptr || classCtx == nullptr)
        return 0;
    auto *cipher = static_cast<CorxCipherClassCtx *>(classCtx);
    // Must run before the general destroy call, because the FPE context lies inside the class
    // context that call is given.
    CorxFreeFPECtx(qbr::asAlgorithm(object), qbr::header(object)->libCtx, qbr::fpeCtxOf(cipher));
    return CorxCipherClassCtxDestroy(object, classCtx);
}

// ---------------------------------------------------------------------------
// The ranges packer.

namespace {

// Shared body of CorxASCIIPackData and CorxASCIIPackDataMp: checks the arguments, converts the
// text and packs it. The flag words says whether u64 arithmetic may be tried.
int packData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
             std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
             unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength, unsigned char *domain,
             std::uint32_t *domainLength, std::uint32_t *bitLength, bool words) {
    ErrorSite err(ctx, nullptr, kSource, "CorxASCIIPackData");
    if (int status = checkPackerCall(err, ctx, fpe); status != 0)
        return status;
    if (!packArgumentsPresent(outputSymbolCount, text, textLength, valueLength, domainLength, bitLength))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        *outputSymbolCount = 0;
        // Holds the converted characters until packText has finished; the ranges are matched
        // against these, not against the caller's bytes.
        Converted in(ctx);
        if (int status = in.run(packConverts(textKind, fpe), kToWorkingSet, text, textLength); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(packText(err, ctx, fpe, direction, in.text(), in.length(), value, bufferSize, valueLength,
                                 domain, domainLength, bitLength, words),
                        __LINE__);
    });
}

// Shared body of the two unpack functions. The caller's output must hold as many bytes as the text
// PackData read, or symbolCount bytes when the context has no record.
int unpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
               const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
               unsigned char *output, std::uint32_t *outputLength, bool words) {
    ErrorSite err(ctx, nullptr, kSource, "CorxASCIIUnpackData");
    if (int status = checkPackerCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        // The count of the text PackData read is the count to write back: a
        // cipher that derives its own count from the domain may arrive at
        // fewer symbols where the ranges carry different radices.
        const std::uint32_t count = fpe->symbolCount != 0 ? fpe->symbolCount : symbolCount;
        *outputLength = count;
        // Without a position there is no place for even the digit 0. *outputLength has already
        // been set to 0 at this point.
        if (count == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        return err.pass(unpackValue(err, ctx, fpe, direction, textKind, value, valueLength, count, output,
                                    outputLength, words),
                        __LINE__);
    });
}

} // namespace

// The form installed by ZkFPEPackingASCII. Pass the same text, direction and context as for the
// matching unpack, since that call depends on the positions and slot count left here.
int CorxASCIIPackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                      std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                      unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                      unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    return packData(ctx, fpe, direction, textKind, outputSymbolCount, text, textLength, value, bufferSize,
                    valueLength, domain, domainLength, bitLength, true);
}

// Run it after CorxASCIIPackData on the same context: classes of characters, text length and q are
// taken from there, not from the arguments.
int CorxASCIIUnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                        unsigned char *output, std::uint32_t *outputLength) {
    return unpackData(ctx, fpe, direction, textKind, value, valueLength, symbolCount, output, outputLength, true);
}

// Leaves out the attempt on words, so the multiple-precision arithmetic runs even for short texts.
// It takes the same arguments and keeps the same contract as CorxASCIIPackData.
int CorxASCIIPackDataMp(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                        std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                        unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                        unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    return packData(ctx, fpe, direction, textKind, outputSymbolCount, text, textLength, value, bufferSize,
                    valueLength, domain, domainLength, bitLength, false);
}

// Counterpart without the word path. Either pack function can precede it, since both leave the
// same record in the context.
int CorxASCIIUnpackDataMp(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                          unsigned char *output, std::uint32_t *outputLength) {
    return unpackData(ctx, fpe, direction, textKind, value, valueLength, symbolCount, output, outputLength, false);
}

// Finds the key number in protected text before the right key is known. It rebuilds q from the
// radices alone and takes V mod q; digits 14 and 5 in radix 36 with clear radix 10 give V = 509, q
// = 1296 / 100 = 12 and key number 5.
int CorxASCIIRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *text, ZkU32 length,
                            ZkU32 *keyNumber) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxASCIIRetrieveKeyNum");
    if (object == nullptr || text == nullptr || keyNumber == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    err.setObject(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(object);
    if (fpe == nullptr)
        return err.raise(ZK_ERROR_INVALID_CIPHER_OBJ, __LINE__);
    if (!packerReady(fpe))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    return qbr::guarded(err, [&] {
        ZkLibCtx *ctx = qbr::header(object)->libCtx;
        // This replaces the record of an earlier PackData, so an unpack that depends on that
        // record must not have this call in between.
        if (int status = resetPositions(ctx->memory, fpe, length, "CorxASCIIRetrieveKeyNum", __LINE__); status != 0)
            return err.raise(status, __LINE__);
        // The text is read with groups B and C whatever the flags say, so both have to be there
        // before protectedGroup is used.
        if (fpe->rangeList.finalRangeCount == 0 || fpe->rangeList.otherRangeCount == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const Groups groups = groupsOf(fpe);
        // The clear radix comes from the first range of A for every position, as in readPosition
        // when it decrypts. The two must agree, or they would arrive at different values of q.
        const std::uint32_t a = groups.a.head().radix;
        if (a == 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        const ZkMpIntOps *ops = nullptr;
        if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
            return err.pass(status, __LINE__);
        // v is the number the text spells, mOut and mIn the largest protected and clear numbers of
        // this length, q the slots per clear value and k the remainders.
        Mp v(ops), mOut(ops), mIn(ops), q(ops), k(ops);
        if (int status = createAll(fpe->mpCtx, v, mOut, mIn, q, k); status != 0)
            return err.pass(status, __LINE__);
        const bool classes = fpe->rangeList.rangeKind == ZK_FPE_RANGE_KIND_CLASSES;
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t index = 0;
            // The last character is looked up in B and the others in C; a character that fits
            // neither shows that the text was not written by this range list.
            if (!protectedGroup(groups, i, length).find(text[i], &index))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            const ZkFPERange &range = groups.a.ranges[index];
            if (classes)
                fpe->positionRanges[i] = index;
            const std::uint32_t s = range.radix;
            // Three accumulations run side by side. For two characters of radix 36 and clear radix
            // 10, mOut goes from 35 to 1295 and mIn from 9 to 99.
            if (i > 0) {
                if (int status = ops->MultiplyUInt32(v.get(), s, v.get()); status != 0)
                    return err.pass(status, __LINE__);
                if (int status = ops->MultiplyUInt32(mOut.get(), s, mOut.get()); status != 0)
                    return err.pass(status, __LINE__);
                if (int status = ops->MultiplyUInt32(mIn.get(), a, mIn.get()); status != 0)
                    return err.pass(status, __LINE__);
            }
            if (int status = ops->AddUInt32(v.get(), text[i] - range.offset, v.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->AddUInt32(mOut.get(), s - 1, mOut.get()); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops->AddUInt32(mIn.get(), a - 1, mIn.get()); status != 0)
                return err.pass(status, __LINE__);
        }
        // Turns the largest number into a count of numbers, 1295 into 1296. The division needs the
        // sizes: with the maxima, 1295 / 99 would give 13 instead of 12.
        if (int status = ops->AddUInt32(mOut.get(), 1, mOut.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->AddUInt32(mIn.get(), 1, mIn.get()); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops->Divide(mOut.get(), mIn.get(), q.get(), k.get()); status != 0)
            return err.pass(status, __LINE__);
        int qClass = 0;
        if (int status = ops->EvenOddZeroPositiveNegative(q.get(), &qClass); status != 0)
            return err.pass(status, __LINE__);
        // Happens when the protected ranges allow fewer texts than the clear ones. It has to be
        // caught here, since q is the modulus of the next step.
        if (qClass == ZK_MP_INT_ZERO)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        // Only the remainder matters, because the clear value above it is still enciphered.
        if (int status = ops->ModReduce(v.get(), q.get(), k.get()); status != 0)
            return err.pass(status, __LINE__);
        ZkU32 embedded = 0;
        if (int status = ops->MpIntToUInt32(k.get(), &embedded, 1); status != 0)
            return err.pass(status, __LINE__);
        *keyNumber = embedded;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkFPEPackingASCII(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    static constexpr ZkFPERange kRanges[] = {kDigits, kUpper, kLower};
    // The classes kind makes PackData record the range of each position, so that digits, capitals
    // and small letters stay where they were.
    static constexpr PackerTable kTable = {kRanges, 3, ZK_FPE_RANGE_KIND_CLASSES, CorxASCIIPackData,
                                           CorxASCIIUnpackData, true};
    return installPacker("ZkFPEPackingASCII", object, info, selector, kTable);
}

// ---------------------------------------------------------------------------
// The numeric-Base64 packer.

namespace {

// The algorithm object of one Base64 run, destroyed on every path.
class Base64Object {
public:
    // Starts with a NULL handle, so the destructor can also run when create failed or was not
    // called.
    Base64Object() = default;
    Base64Object(const Base64Object &) = delete;
    Base64Object &operator=(const Base64Object &) = delete;
    ~Base64Object() { ZkDestroyAlgorithmObject(&object_); }
    int create(ZkLibCtx *ctx) {
        ZkBase64Info info{64, 0, 1};
        return ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &info, &object_);
    }
    ZkAlgorithmObject *get() const { return object_; }

private:
    ZkAlgorithmObject *object_ = nullptr;
};

// 10^n - 1 into d.
int decimalDomain(const ZkMpIntOps *ops, std::uint32_t n, ZkMpInt *d) {
    // Starting from 1, n multiplications by 10 and one subtraction: for n = 3 the steps are 10,
    // 100, 1000 and then 999. With n = 0 the result is 0.
    if (int status = ops->UInt32ToMpInt(1, d); status != 0)
        return status;
    for (std::uint32_t i = 0; i < n; ++i)
        if (int status = ops->MultiplyUInt32(d, 10, d); status != 0)
            return status;
    return ops->SubtractUInt32(d, 1, d);
}

// Reads protected Base64 text of n characters as a number. The clear text had n decimal digits, so
// the domain follows from the length alone and no range lookup takes place.
int numBase64Decrypt(const ErrorSite &err, ZkLibCtx *ctx, CorxFPECtx *fpe, const unsigned char *text,
                     std::uint32_t n, unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                     unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ZkMemoryCtx *memory = ctx->memory;
    // Records n, which the later unpack uses as the number of decimal digits to write; the entries
    // themselves stay 0.
    if (int status = resetPositions(memory, fpe, n, "CorxNumBase64PackData", __LINE__); status != 0)
        return err.raise(status, __LINE__);
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(fpe->mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    Mp d(ops), v(ops);
    if (int status = createAll(fpe->mpCtx, d, v); status != 0)
        return err.pass(status, __LINE__);
    if (int status = decimalDomain(ops, n, d.get()); status != 0)
        return err.pass(status, __LINE__);

    // Decode into scratch of the largest possible size first: protected text
    // comes from outside and may decode to more than the domain holds.
    const std::uint32_t room = n / 4 * 3 + 3;
    // Four characters decode to three octets, and the extra 3 cover an incomplete last group. For
    // n = 10 the room is 10 / 4 * 3 + 3 = 9 octets.
    Block decoded(memory);
    if (!decoded.allocate(room, "CorxNumBase64PackData", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t decodedLength = 0;
    if (int status = CorxDoBase64(ctx, 1, text, n, decoded.data(), room, &decodedLength); status != 0)
        return err.pass(status, __LINE__);
    // A text made of '-' filler alone decodes to nothing. It is refused, because encryption writes
    // at least one octet even for the value 0.
    if (decodedLength == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, decoded.data(), decodedLength, v.get()); status != 0)
        return err.pass(status, __LINE__);
    int cmp = 0;
    if (int status = ops->Compare(v.get(), d.get(), &cmp); status != 0)
        return err.pass(status, __LINE__);
    // Base64 characters carry more than a decimal digit each, so n of them can spell a number
    // above 10^n - 1, which the cipher's domain does not contain.
    if (cmp > 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return finishPack(err, ops, v.get(), d.get(), value, bufferSize, valueLength, domain, domainLength, bitLength);
}

} // namespace

int CorxNumBase64PackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                          std::uint32_t *outputSymbolCount, const unsigned char *text, std::uint32_t textLength,
                          unsigned char *value, std::uint32_t bufferSize, std::uint32_t *valueLength,
                          unsigned char *domain, std::uint32_t *domainLength, std::uint32_t *bitLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumBase64PackData");
    if (int status = checkPackerCall(err, ctx, fpe); status != 0)
        return status;
    if (!packArgumentsPresent(outputSymbolCount, text, textLength, valueLength, domainLength, bitLength))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        *outputSymbolCount = 0;
        Converted in(ctx);
        if (int status = in.run(packConverts(textKind, fpe), kToWorkingSet, text, textLength); status != 0)
            return err.pass(status, __LINE__);
        // Clear text is plain decimal, which the ranges packer handles. It is passed on as "as is"
        // because the conversion has already been done and must not run twice.
        if (encrypting(direction))
            return err.pass(CorxASCIIPackData(ctx, fpe, direction, kFPETextAsIs, outputSymbolCount, in.text(),
                                              in.length(), value, bufferSize, valueLength, domain, domainLength,
                                              bitLength),
                            __LINE__);
        return err.pass(numBase64Decrypt(err, ctx, fpe, in.text(), in.length(), value, bufferSize, valueLength,
                                         domain, domainLength, bitLength),
                        __LINE__);
    });
}

int CorxNumBase64UnpackData(ZkLibCtx *ctx, CorxFPECtx *fpe, std::uint32_t direction, std::uint32_t textKind,
                            const unsigned char *value, std::uint32_t valueLength, std::uint32_t symbolCount,
                            unsigned char *output, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxNumBase64UnpackData");
    if (int status = checkPackerCall(err, ctx, fpe); status != 0)
        return status;
    if (value == nullptr || output == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Decryption yields decimal digits, so the ranges packer writes them, including the leading
    // zeros and the conversion of the text.
    if (!encrypting(direction))
        return err.pass(CorxASCIIUnpackData(ctx, fpe, direction, textKind, value, valueLength, symbolCount, output,
                                            outputLength),
                        __LINE__);
    return qbr::guarded(err, [&] {
        // The Base64 text gets as many characters as the clear text had digits, which keeps the
        // length the same on both sides.
        const std::uint32_t count = fpe->symbolCount != 0 ? fpe->symbolCount : symbolCount;
        Block text(ctx->memory);
        if (!text.allocate(count, "CorxNumBase64UnpackData", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::uint32_t written = 0;
        // The value's octets are encoded as they are, with '-' filling the text up to count. If
        // they need more than count characters, the encoder's length is handed back with its
        // status.
        if (int status = CorxDoBase64(ctx, 0, value, valueLength, text.data(), count, &written); status != 0) {
            *outputLength = written;
            return err.pass(status, __LINE__);
        }
        Converted back(ctx);
        if (int status = back.run(unpackConverts(textKind, fpe), kFromWorkingSet, text.data(), written);
            status != 0)
            return err.pass(status, __LINE__);
        // count is the size the caller's buffer is taken to have, so a conversion that lengthens
        // the text is reported instead of copied.
        if (back.length() > count) {
            *outputLength = back.length();
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        }
        ctx->memory->Memcpy(output, back.text(), back.length(), ctx->memory);
        *outputLength = back.length();
        return 0;
    });
}

// Encodes when decode is 0, otherwise decodes. Encoding fills the output to outputSize with '-',
// and decoding strips that filler again, so the pair hides the true Base64 length from the packer.
int CorxDoBase64(ZkLibCtx *ctx, std::uint32_t decode, const unsigned char *input, std::uint32_t inputLength,
                 unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxDoBase64");
    if (ctx == nullptr || outputLength == nullptr || (input == nullptr && inputLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        // Each call builds its own object, so no encoder state is carried from one value to the
        // next.
        Base64Object base64;
        if (int status = base64.create(ctx); status != 0)
            return err.pass(status, __LINE__);
        if (decode == 0) {
            // The encoder's own 22 reports a text that does not fit.
            if (int status = CorxEncodeInit(base64.get()); status != 0)
                return err.pass(status, __LINE__);
            std::uint32_t written = 0;
            if (int status = ZkEncodeFinal(base64.get(), nullptr, input, inputLength, output, outputSize, &written);
                status != 0) {
                *outputLength = written;
                return err.pass(status, __LINE__);
            }
            // If the encoder wrote 12 characters into an output of 16, the last 4 become '-' and
            // the length reported is 16, not 12.
            for (std::uint32_t i = written; i < outputSize; ++i)
                output[i] = '-';
            *outputLength = outputSize;
            return 0;
        }
        std::uint32_t length = inputLength;
        // Only trailing filler is removed; a '-' between other characters is left for the decoder
        // to judge. The test on length keeps a text of filler alone from running past its start.
        while (length > 0 && input[length - 1] == '-')
            --length;
        if (int status = CorxDecodeInit(base64.get()); status != 0)
            return err.pass(status, __LINE__);
        std::uint32_t written = 0;
        // The shortened length is passed, not inputLength. On failure the decoder's own count is
        // handed back so the caller can see the size it asked for.
        if (int status = ZkDecodeFinal(base64.get(), nullptr, input, length, output, outputSize, &written);
            status != 0) {
            *outputLength = written;
            return err.pass(status, __LINE__);
        }
        *outputLength = written;
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkFPEPackingNumBase64(ZkAlgorithmObject *object, ZkFPEPackingInfo *info, ZkU32 selector) {
    static constexpr ZkFPERange kRanges[] = {kDigits};
    // The alphabet kind records no range per position, which suits a single range. The last entry
    // is false, so this scheme does not install a key-number reader.
    static constexpr PackerTable kTable = {kRanges, 1, ZK_FPE_RANGE_KIND_ALPHABET, CorxNumBase64PackData,
                                           CorxNumBase64UnpackData, false};
    return installPacker("ZkFPEPackingNumBase64", object, info, selector, kTable);
}
