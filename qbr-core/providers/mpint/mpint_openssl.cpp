// mpint_openssl.cpp - the multiple-precision provider over OpenSSL's BIGNUM.
//
// Every integer's provider value is one BIGNUM.  Operations that need
// OpenSSL scratch space take the calling thread's BN_CTX of the library
// context (a per-thread record of the context's scratch set), so threads
// never share one.  Every BN_ call is checked: a failed call becomes a
// status, never a result.
//
// Exponents may be private keys (RSA and DSA exponents, IBE secrets), so
// exponentiation modulo an odd number always runs in constant time
// (BN_mod_exp_mont_consttime), and inversion runs without value-dependent
// branches (BN_FLG_CONSTTIME).  OpenSSL scratch values are wiped before they
// go back to the BN_CTX.
#include <openssl/bn.h>
#include <openssl/err.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/mpintctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/mpint/mpint_openssl.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Puts OpenSSL behind a multiple-precision context's table of operations. Control enters at
// ZkMpIntImplOpenSSL, which loads the OpenSSL binding, finds the set of per-thread scratch
// records, keeps it in ctx->local and fills the table; the operations are reached through that
// table afterwards. A typical operation rejects null arguments, fetches the thread's scratch with
// scratchOf if its BN_ call needs one, computes, and turns a failure into a status through an
// ErrorSite. Operations whose output could overwrite an input still in use, or whose intermediates
// may be secret, work in the temporaries of a Frame. A Montgomery context stays unchanged after
// creation except for its cached R^3, which is published atomically so that threads can share the
// context.
constexpr const char kSource[] = "qbr-core/providers/mpint/mpint_openssl";

using qbr::ErrorSite;

// ---------------------------------------------------------------------------
// Per-thread scratch: one BN_CTX per thread and library context.

struct ScratchRecord {
    // Must stay the first member: the record set deals in pointers to this base, and the code
    // casts them back to ScratchRecord.
    CorxThreadRecord base;
    // Null until the thread's first operation that needs scratch; owned by the record and freed by
    // DeleteThreadLocalBNCtx.
    BN_CTX *bn;
};
// The reinterpret_casts between base and record are valid only for a standard-layout struct whose
// base sits at offset 0. A member placed before base would stop the build here.
static_assert(std::is_standard_layout_v<ScratchRecord> && offsetof(ScratchRecord, base) == 0);

// Only the address is used here, as the tag under which ZkMpIntImplOpenSSL looks up this
// provider's record set. The value is not read.
const char kScratchSetTag = 0;

// The callback registered with the record set. It frees the BN_CTX but not the record, and nulls
// the pointer so that no later use can reach the freed one.
void DeleteThreadLocalBNCtx(CorxThreadRecordSet *, CorxThreadRecord *base) {
    auto *record = reinterpret_cast<ScratchRecord *>(base);
    BN_CTX_free(record->bn);
    record->bn = nullptr;
}

// Gives the calling thread's BN_CTX for the context integer belongs to, making it on first use.
// The integer must not be null, so callers run their null checks first. The caller borrows the
// BN_CTX and must not free it.
int scratchOf(const ZkMpInt *integer, BN_CTX **scratch) {
    auto *set = static_cast<CorxThreadRecordSet *>(integer->ctx->local);
    CorxThreadRecord *base = nullptr;
    if (int status = CorxGetThreadRecord(set, &base); status != 0)
        return status;
    auto *record = reinterpret_cast<ScratchRecord *>(base);
    // Relies on a new record arriving with bn null. If BN_CTX_new fails, bn stays null and the
    // thread's next call simply tries again.
    if (record->bn == nullptr) {
        record->bn = BN_CTX_new();
        if (record->bn == nullptr)
            return ZK_ERROR_MEMORY;
    }
    *scratch = record->bn;
    return 0;
}

// A BN_CTX frame: temporaries taken from it are wiped and handed back when
// the frame ends, so that no intermediate value of a secret computation
// stays behind in the thread's BN_CTX.
class Frame {
public:
    // Opens a BN_CTX frame that the destructor closes. Frames must close in reverse order of
    // opening, which holds as long as they are local variables: invert, called from ModExp, opens
    // and closes its own inside the caller's.
    explicit Frame(BN_CTX *scratch) : scratch_(scratch) { BN_CTX_start(scratch_); }
    // The values are cleared before BN_CTX_end, because after it the slots belong to the pool
    // again and may be given out by the next get. Results must therefore be copied out while the
    // frame is still alive.
    ~Frame() {
        for (int i = 0; i < count_; ++i)
            BN_clear(taken_[i]);
        BN_CTX_end(scratch_);
    }
    // A copy would call BN_CTX_end a second time for one BN_CTX_start and unbalance the thread's
    // BN_CTX.
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    // NULL when OpenSSL cannot provide one (every later call fails too).
    BIGNUM *get() {
        // The pointer stays owned by the BN_CTX and is valid only until the frame ends. Because a
        // failed get makes the later ones fail too, callers that take two temporaries test only
        // the last.
        BIGNUM *value = BN_CTX_get(scratch_);
        // A temporary past the fourth would still be returned but not recorded, and so not wiped.
        // The functions here take at most two per frame; raise kMaxTaken before taking more than
        // four.
        if (value != nullptr && count_ < kMaxTaken)
            taken_[count_++] = value;
        return value;
    }

    // Wipes what OpenSSL's own functions, called inside this frame, left
    // in the thread's BN_CTX: their temporaries are the slots just above
    // the frame's own, handed back by BN_CTX_end with their values (BN_div
    // keeps a shifted copy of the dividend there, BN_mod_inverse the inverse),
    // and the next gets return those same slots.  Taking more slots than
    // the functions used costs a get and an empty clear each.
    void wipeAbove() {
        // A nested frame starts right after the slots this frame has taken, so the gets below
        // reach what the called functions used and never this frame's own temporaries.
        BN_CTX_start(scratch_);
        for (int i = 0; i < kSlotsAbove; ++i) {
            BIGNUM *value = BN_CTX_get(scratch_);
            // Ends the loop early but still reaches BN_CTX_end, which has to match the start
            // above.
            if (value == nullptr)
                break;
            BN_clear(value);
        }
        BN_CTX_end(scratch_);
    }

private:
    static constexpr int kMaxTaken = 4;
    // Twice what BN_nnmod and BN_mod_inverse (whose division nests inside)
    // were seen to need: the ECDSA secrets test finds no residue at 8.
    static constexpr int kSlotsAbove = 16;
    BN_CTX *scratch_;
    BIGNUM *taken_[kMaxTaken] = {};
    // How many entries of taken_ are filled; the destructor clears exactly these.
    int count_ = 0;
};

// ---------------------------------------------------------------------------
// Helpers.

BIGNUM *bn(ZkMpInt *integer) { return static_cast<BIGNUM *>(integer->value); }
// The const form keeps an input from being handed to a BN_ function as its output.
const BIGNUM *bn(const ZkMpInt *integer) { return static_cast<const BIGNUM *>(integer->value); }

// The failure site of an operation, recorded against the library context of
// the first integer given.
ErrorSite siteOf(const char *function, std::initializer_list<const ZkMpInt *> integers) {
    // Skips nulls because the site is built before the arguments are checked: with {a, r} and a
    // null, the failure is still recorded against r's library context.
    for (const ZkMpInt *integer : integers)
        if (integer != nullptr)
            return ErrorSite(qbr::libCtxOf(integer), nullptr, kSource, function);
    // With no integer to ask, the site carries no library context, yet it can still be used to
    // raise the null-argument status.
    return ErrorSite(nullptr, nullptr, kSource, function);
}

// Takes const void pointers so that integers, buffers and output pointers can be checked in one
// list.
bool anyNull(std::initializer_list<const void *> pointers) {
    for (const void *pointer : pointers)
        if (pointer == nullptr)
            return true;
    return false;
}

// The status of a failed exponentiation or Montgomery step: ZK_ERROR_MEMORY when OpenSSL
// ran out of memory, else the operation's own status.
int classifyFailure(int status) {
    // Peeks, so the entry stays in OpenSSL's error queue.
    const unsigned long code = ERR_peek_last_error();
    // Only the reason is compared, since the library part of the code depends on which section of
    // OpenSSL ran out of memory.
    if (code != 0 && ERR_GET_REASON(code) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE))
        return ZK_ERROR_MEMORY;
    return status;
}

// Copies source into target unless they are one integer.
bool copyInto(BIGNUM *target, const BIGNUM *source) { return target == source || BN_copy(target, source) != nullptr; }

// ---------------------------------------------------------------------------
// Creation and conversions.

int OpenSSLBnWrapCreateMpIntSpecific(ZkMpIntCtx *ctx, ZkMpInt *r) {
    ErrorSite err(nullptr, ctx, kSource, "OpenSSLBnWrapCreateMpIntSpecific");
    if (r == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The BIGNUM belongs to r from here on and is released by OpenSSLBnWrapDestroyMpIntSpecific.
    BIGNUM *value = BN_new(); // zero
    if (value == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    r->value = value;
    return 0;
}

int OpenSSLBnWrapDestroyMpIntSpecific(ZkMpInt *r) {
    if (r == nullptr)
        return 0;
    // Clears the digits before freeing, as the integer may have held a key. Only the provider
    // value is released, not r itself, and nulling the pointer makes a repeated call harmless.
    BN_clear_free(bn(r));
    r->value = nullptr;
    return 0;
}

// Sets the value to zero and overwrites its digits but keeps the BIGNUM, so the integer can be
// used again. Unlike the destroy function it dereferences r without a null check.
void OpenSSLBnWrapWipe(ZkMpInt *r) { BN_clear(bn(r)); }

// BN_bn2binpad runs length steps over the value's allocated words whatever
// their contents (it masks the bytes past the value's top).
int OpenSSLBnWrapFixedOctets(const ZkMpInt *a, unsigned char *buffer, ZkU32 length, int *negative) {
    // Returns bare statuses, with no ErrorSite. The upper bound on length protects the cast to int
    // below.
    if (a == nullptr || buffer == nullptr || length > static_cast<ZkU32>(INT_MAX))
        return ZK_ERROR_NULL_ARG;
    if (negative != nullptr)
        *negative = BN_is_negative(bn(a));
    // Writes the magnitude big-endian, padded with zeros on the left: 0x1234 with length 4 gives
    // 00 00 12 34. A value longer than length makes the call return -1, which becomes
    // ZK_ERROR_INVALID_INPUT.
    return BN_bn2binpad(bn(a), buffer, static_cast<int>(length)) < 0 ? ZK_ERROR_INVALID_INPUT : 0;
}

int OpenSSLBnWrapOctetStringToMpInt(int negative, const unsigned char *bytes, ZkU32 length, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapOctetStringToMpInt", {r});
    if (anyNull({bytes, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // BN_bin2bn takes an int length, so anything above INT_MAX must be refused before the cast.
    if (length == 0 || length > static_cast<ZkU32>(INT_MAX))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // Reads the bytes as a big-endian magnitude; the sign comes separately from the negative flag.
    if (BN_bin2bn(bytes, static_cast<int>(length), bn(r)) == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // OpenSSL keeps no negative zero: a negative flag on zero bytes gives 0.
    BN_set_negative(bn(r), negative != 0);
    return 0;
}

int OpenSSLBnWrapIntToMpInt(int isSigned, int value, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapIntToMpInt", {r});
    if (r == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // For -5 the bits are 0xFFFFFFFB, and 0 minus that is 5 in unsigned arithmetic. For INT_MIN
    // they are 0x80000000, which is its own magnitude, whereas negating the int would overflow.
    // With isSigned zero the same bits are taken as an unsigned value, so -1 gives 4294967295.
    const auto bits = static_cast<ZkU32>(value);
    const bool negative = isSigned != 0 && value < 0;
    // The magnitude in unsigned arithmetic, which also covers INT_MIN.
    const ZkU32 magnitude = negative ? 0u - bits : bits;
    if (BN_set_word(bn(r), magnitude) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Set after the word, because BN_set_word leaves the value non-negative.
    BN_set_negative(bn(r), negative);
    return 0;
}

int OpenSSLBnWrapUInt32ToMpInt(ZkU32 value, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapUInt32ToMpInt", {r});
    if (r == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_set_word(bn(r), value) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapMpIntToMpInt(const ZkMpInt *a, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapMpIntToMpInt", {a, r});
    if (anyNull({a, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!copyInto(bn(r), bn(a)))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapMpIntToOctetString(const ZkMpInt *a, int *negative, unsigned char *buffer, ZkU32 bufferLength,
                                    ZkU32 *length) {
    ErrorSite err = siteOf("OpenSSLBnWrapMpIntToOctetString", {a});
    if (anyNull({a, negative, length}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // BN_num_bytes gives 0 for zero, but the encoding of zero is one 0 byte, so the reported
    // length is at least 1.
    const int bytes = BN_num_bytes(bn(a));
    *negative = BN_is_negative(bn(a)) ? 1 : 0;
    *length = bytes == 0 ? 1u : static_cast<ZkU32>(bytes);
    // The sign and the length are already stored at this point, so a caller can pass a null
    // buffer, read the needed length from the failed call, and call again with a large enough
    // buffer.
    if (buffer == nullptr || bufferLength < *length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    // This is the whole output for zero. For other values BN_bn2bin overwrites it.
    buffer[0] = 0;
    if (bytes > 0 && BN_bn2bin(bn(a), buffer) != bytes)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// The magnitude of a when it fits 32 bits.
bool magnitude32(const BIGNUM *a, ZkU32 *magnitude) {
    // BN_num_bits ignores the sign, so callers must look at it themselves. The test also keeps
    // BN_get_word away from values too long for one word, for which it returns an all-ones marker
    // instead of the value.
    if (BN_num_bits(a) > 32)
        return false;
    *magnitude = static_cast<ZkU32>(BN_get_word(a));
    return true;
}

// A caller that is only probing whether a value fits passes 0 and gets the status without an error
// being recorded.
int rangeError(const ErrorSite &err, int recordRangeError, std::uint32_t location) {
    return recordRangeError != 0 ? err.raise(ZK_ERROR_MP_INT_RANGE, location) : ZK_ERROR_MP_INT_RANGE;
}

int OpenSSLBnWrapMpIntToInt(const ZkMpInt *a, int isSigned, int *value, int recordRangeError) {
    ErrorSite err = siteOf("OpenSSLBnWrapMpIntToInt", {a});
    if (anyNull({a, value}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *value = 0;
    // The output has already been set to 0, so a range failure leaves a defined value there.
    ZkU32 magnitude = 0;
    if (!magnitude32(bn(a), &magnitude))
        return rangeError(err, recordRangeError, __LINE__);
    // The unsigned reading accepts the full 32 bits: 0xFFFFFFFF is stored as -1, and a caller
    // casting back to unsigned recovers it.
    if (isSigned == 0) {
        *value = static_cast<int>(magnitude); // from 2^31 on: the two's-complement reading
        return 0;
    }
    // Signed results run from -(2^31 - 1) to 2^31 - 1. With the magnitude held to INT_MAX, neither
    // the cast nor the negation on the next line can overflow.
    if (magnitude > static_cast<ZkU32>(INT_MAX))
        return rangeError(err, recordRangeError, __LINE__);
    *value = BN_is_negative(bn(a)) ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return 0;
}

int OpenSSLBnWrapMpIntToUInt32(const ZkMpInt *a, ZkU32 *value, int recordRangeError) {
    ErrorSite err = siteOf("OpenSSLBnWrapMpIntToUInt32", {a});
    if (anyNull({a, value}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *value = 0;
    ZkU32 magnitude = 0;
    // The sign is tested first because magnitude32 ignores it and would let -5 through as 5.
    if (BN_is_negative(bn(a)) || !magnitude32(bn(a), &magnitude))
        return rangeError(err, recordRangeError, __LINE__);
    *value = magnitude;
    return 0;
}

// ---------------------------------------------------------------------------
// Tests and bits.

int OpenSSLBnWrapEvenOddZeroPositiveNegative(const ZkMpInt *a, int *cls) {
    ErrorSite err = siteOf("OpenSSLBnWrapEvenOddZeroPositiveNegative", {a});
    if (anyNull({a, cls}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Zero is settled first: it is neither positive nor negative, and the parity test below would
    // class it as even.
    if (BN_is_zero(bn(a))) {
        *cls = ZK_MP_INT_ZERO;
        return 0;
    }
    // The negative classes are the negated positive ones, so an odd negative value gives
    // -ZK_MP_INT_POSITIVE_ODD. BN_is_odd looks only at the lowest bit of the magnitude.
    const int parity = BN_is_odd(bn(a)) ? ZK_MP_INT_POSITIVE_ODD : ZK_MP_INT_POSITIVE_EVEN;
    *cls = BN_is_negative(bn(a)) ? -parity : parity;
    return 0;
}

int OpenSSLBnWrapCompare(const ZkMpInt *a, const ZkMpInt *b, int *result) {
    ErrorSite err = siteOf("OpenSSLBnWrapCompare", {a, b});
    if (anyNull({a, b, result}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // A signed comparison, so -5 sorts below 3. The next line brings the result to exactly -1, 0
    // or 1.
    const int order = BN_cmp(bn(a), bn(b));
    *result = order < 0 ? -1 : (order > 0 ? 1 : 0);
    return 0;
}

int OpenSSLBnWrapSetBit(ZkMpInt *a, ZkU32 index, int value) {
    ErrorSite err = siteOf("OpenSSLBnWrapSetBit", {a});
    if (a == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // OpenSSL's bit functions take an int index, so a larger one must not reach the cast.
    if (index > static_cast<ZkU32>(INT_MAX))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const int bit = static_cast<int>(index);
    if (value != 0) {
        // Grows the number when bit lies beyond its top, which is why it can run out of memory.
        if (BN_set_bit(bn(a), bit) == 0)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        return 0;
    }
    // Clearing a bit beyond the length changes nothing (BN_clear_bit would
    // call it a failure).
    if (bit < BN_num_bits(bn(a)) && BN_clear_bit(bn(a), bit) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapGetBit(const ZkMpInt *a, ZkU32 index, int *bit) {
    ErrorSite err = siteOf("OpenSSLBnWrapGetBit", {a});
    // Indexes beyond the number's length, including those above INT_MAX, read as 0 and are not
    // errors. The bound is tested before the cast for that reason.
    if (anyNull({a, bit}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *bit = index <= static_cast<ZkU32>(INT_MAX) && BN_is_bit_set(bn(a), static_cast<int>(index)) ? 1 : 0;
    return 0;
}

int OpenSSLBnWrapGetBitLength(const ZkMpInt *a, int *bits) {
    ErrorSite err = siteOf("OpenSSLBnWrapGetBitLength", {a});
    if (anyNull({a, bits}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Zero has 0 bits for OpenSSL but is reported as 1 bit, in line with the one byte
    // OpenSSLBnWrapMpIntToOctetString gives it.
    const int length = BN_num_bits(bn(a));
    *bits = length == 0 ? 1 : length;
    return 0;
}

int OpenSSLBnWrapShiftRightBits(ZkMpInt *a, int count) {
    ErrorSite err = siteOf("OpenSSLBnWrapShiftRightBits", {a});
    if (a == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Shifts in place and moves the magnitude only, so the sign stays and -5 shifted by 1 gives
    // -2, not -3.
    if (BN_rshift(bn(a), bn(a), count) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapShiftLeftBits(ZkMpInt *a, int count) {
    ErrorSite err = siteOf("OpenSSLBnWrapShiftLeftBits", {a});
    if (a == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_lshift(bn(a), bn(a), count) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// Arithmetic.

int OpenSSLBnWrapAdd(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapAdd", {a, b, r});
    if (anyNull({a, b, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // BN_add accepts an output that is also an input, so no temporary is needed here, nor for
    // BN_sub below.
    if (BN_add(bn(r), bn(a), bn(b)) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapSubtract(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapSubtract", {a, b, r});
    if (anyNull({a, b, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_sub(bn(r), bn(a), bn(b)) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// r = a, then one of BN_add_word, BN_sub_word, BN_mul_word with w on r.
int wordOperation(const char *function, int (*apply)(BIGNUM *, BN_ULONG), const ZkMpInt *a, ZkU32 w, ZkMpInt *r) {
    ErrorSite err = siteOf(function, {a, r});
    if (anyNull({a, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The copy comes first because the word functions change their argument in place; r and a may
    // be one integer, and then nothing is copied. If the word step fails, r may already hold a's
    // value.
    if (!copyInto(bn(r), bn(a)) || apply(bn(r), w) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapAddUInt32(const ZkMpInt *a, ZkU32 w, ZkMpInt *r) {
    return wordOperation("OpenSSLBnWrapAddUInt32", BN_add_word, a, w, r);
}

int OpenSSLBnWrapSubtractUInt32(const ZkMpInt *a, ZkU32 w, ZkMpInt *r) {
    // Subtracting past zero gives a negative number: 3 - 5 is -2.
    return wordOperation("OpenSSLBnWrapSubtractUInt32", BN_sub_word, a, w, r);
}

int OpenSSLBnWrapMultiplyUInt32(const ZkMpInt *a, ZkU32 w, ZkMpInt *r) {
    return wordOperation("OpenSSLBnWrapMultiplyUInt32", BN_mul_word, a, w, r);
}

int OpenSSLBnWrapMultiply(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapMultiply", {a, b, r});
    if (anyNull({a, b, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    BN_CTX *scratch = nullptr;
    // pass forwards a status the called function returned, while raise is used where the failure
    // is found in the operation itself.
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    if (BN_mul(bn(r), bn(a), bn(b), scratch) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapSquare(const ZkMpInt *a, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapSquare", {a, r});
    if (anyNull({a, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    if (BN_sqr(bn(r), bn(a), scratch) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapDivide(const ZkMpInt *a, const ZkMpInt *d, ZkMpInt *quotient, ZkMpInt *remainder) {
    ErrorSite err = siteOf("OpenSSLBnWrapDivide", {a, d, quotient, remainder});
    if (anyNull({a, d, quotient, remainder}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_is_zero(bn(d)))
        return err.raise(ZK_ERROR_DIVIDE_BY_ZERO, __LINE__);
    // One integer cannot hold both results; the second copy below would overwrite the first.
    if (quotient == remainder)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    // Into temporaries, so that either output may be either input.
    Frame frame(scratch);
    BIGNUM *q = frame.get();
    BIGNUM *rem = frame.get();
    // Division truncates toward zero and the remainder takes the sign of a: -7 by 2 gives -3 and
    // -1. The outputs are written only after BN_div has read both inputs. For a remainder that is
    // never negative use OpenSSLBnWrapModReduce.
    if (rem == nullptr || BN_div(q, rem, bn(a), bn(d), scratch) == 0 || BN_copy(bn(quotient), q) == nullptr ||
        BN_copy(bn(remainder), rem) == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

int OpenSSLBnWrapDivideUInt32(const ZkMpInt *a, ZkU32 w, ZkMpInt *quotient, ZkU32 *remainder) {
    ErrorSite err = siteOf("OpenSSLBnWrapDivideUInt32", {a, quotient});
    if (anyNull({a, quotient, remainder}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (w == 0)
        return err.raise(ZK_ERROR_DIVIDE_BY_ZERO, __LINE__);
    if (!copyInto(bn(quotient), bn(a)))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Divides quotient in place and returns the remainder: 17 by 5 leaves 3 and returns 2.
    const BN_ULONG rest = BN_div_word(bn(quotient), w);
    // The all-ones word is BN_div_word's failure value. It cannot be a real remainder, which is at
    // most w - 1 and so at most 0xFFFFFFFE.
    if (rest == static_cast<BN_ULONG>(-1))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *remainder = static_cast<ZkU32>(rest);
    return 0;
}

int OpenSSLBnWrapGCD(const ZkMpInt *a, const ZkMpInt *b, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapGCD", {a, b, r});
    if (anyNull({a, b, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // A zero operand is refused with the divide-by-zero status, although BN_gcd itself would
    // accept it.
    if (BN_is_zero(bn(a)) || BN_is_zero(bn(b)))
        return err.raise(ZK_ERROR_DIVIDE_BY_ZERO, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    if (BN_gcd(bn(r), bn(a), bn(b), scratch) == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// r = a mod |n| in 0 to |n| - 1, through a temporary.  No status recorded.
bool reduce(BIGNUM *r, const BIGNUM *a, const BIGNUM *n, BN_CTX *scratch) {
    Frame frame(scratch);
    BIGNUM *t = frame.get();
    // BN_nnmod adds |n| when the remainder is negative: -7 mod 5 is first -2, then 3. The
    // temporary lets r be n as well, since BN_nnmod cannot write to its own modulus. r changes
    // only if both earlier steps succeed.
    const bool done = t != nullptr && BN_nnmod(t, a, n, scratch) != 0 && BN_copy(r, t) != nullptr;
    // Runs on failure too, as a division that stopped halfway may have left a copy of a behind.
    frame.wipeAbove();
    return done;
}

int OpenSSLBnWrapModReduce(const ZkMpInt *a, const ZkMpInt *n, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapModReduce", {a, n, r});
    if (anyNull({a, n, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_is_zero(bn(n)))
        return err.raise(ZK_ERROR_DIVIDE_BY_ZERO, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    if (!reduce(bn(r), bn(a), bn(n), scratch))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// r = a^-1 mod n without value-dependent branches.  False when there is no
// inverse or OpenSSL fails.
bool invert(BIGNUM *r, const BIGNUM *a, const BIGNUM *n, BN_CTX *scratch) {
    Frame frame(scratch);
    BIGNUM *value = frame.get();
    BIGNUM *inverse = frame.get();
    if (inverse == nullptr || BN_copy(value, a) == nullptr)
        return false;
    // The flag goes on a copy because a is const and the caller's integer must not be marked.
    // BN_mod_inverse picks its branch-free method when it sees the flag on either operand.
    BN_set_flags(value, BN_FLG_CONSTTIME);
    // inverse is separate from r, so r may be a, as in OpenSSLBnWrapModExp, or n, and it keeps its
    // old value when no inverse exists. For example, 3 mod 7 gives 5, while 2 mod 4 fails.
    const bool done = BN_mod_inverse(inverse, value, n, scratch) != nullptr && BN_copy(r, inverse) != nullptr;
    frame.wipeAbove();
    return done;
}

int OpenSSLBnWrapModInvert(const ZkMpInt *a, const ZkMpInt *n, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapModInvert", {a, n, r});
    if (anyNull({a, n, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    if (!invert(bn(r), bn(a), bn(n), scratch))
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    return 0;
}

int OpenSSLBnWrapModExp(const ZkMpInt *base, const ZkMpInt *exponent, const ZkMpInt *n, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapModExp", {base, exponent, n, r});
    if (anyNull({base, exponent, n, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (BN_is_zero(bn(n)))
        return err.raise(ZK_ERROR_MP_PROVIDER, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(base, &scratch); status != 0)
        return err.pass(status, __LINE__);

    // The inputs stay untouched: |exponent| and the result live in
    // temporaries, so r may be any input.
    Frame frame(scratch);
    BIGNUM *power = frame.get();
    BIGNUM *result = frame.get();
    if (result == nullptr || BN_copy(power, bn(exponent)) == nullptr)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    // The power is computed with |exponent|; the sign is applied at the end by inverting the
    // result. For 3^-2 mod 7 the power gives 9 mod 7 = 2, and its inverse is 4.
    BN_set_negative(power, 0);
    int done = 0;
    if (BN_is_odd(bn(n))) {
        // Set only on this branch: OpenSSL's exponentiation for even moduli refuses an exponent
        // that carries the flag.
        BN_set_flags(power, BN_FLG_CONSTTIME);
        done = BN_mod_exp_mont_consttime(result, bn(base), power, bn(n), scratch, nullptr);
    } else {
        // OpenSSL has no constant-time method for an even modulus; such
        // moduli never carry a secret exponent here.
        done = BN_mod_exp(result, bn(base), power, bn(n), scratch);
    }
    if (done == 0)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    // The test reads the original exponent, since power has lost its sign. A result with no
    // inverse modulo n is reported as ZK_ERROR_MP_PROVIDER here, not as ZK_ERROR_NO_INVERSE.
    if (BN_is_negative(bn(exponent)) && !invert(result, result, bn(n), scratch))
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    if (BN_copy(bn(r), result) == nullptr)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// Montgomery arithmetic.

int OpenSSLBnWrapCreateMontCtx(const ZkMpInt *n, ZkMpIntMontCtx **mont) {
    ErrorSite err = siteOf("OpenSSLBnWrapCreateMontCtx", {n});
    if (anyNull({n, mont}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The caller must start with a null pointer, so that an existing context is not overwritten
    // and leaked.
    if (*mont != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    // Montgomery reduction needs an odd modulus.
    if (!BN_is_odd(bn(n)))
        return err.raise(ZK_ERROR_MP_PROVIDER, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(n, &scratch); status != 0)
        return err.pass(status, __LINE__);

    ZkLibCtx *ctx = qbr::libCtxOf(n);
    ZkMemoryCtx *memory = ctx->memory;
    void *block = qbr::tableAlloc(memory, sizeof(ZkMpIntMontCtx), ZK_MEM_FLAG_OWNED_COPY,
                                  "OpenSSLBnWrapCreateMontCtx", __LINE__);
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The initializers follow the member order: library context, BN_MONT_CTX, own copy of n, empty
    // R^3 cache. Copying n means the caller may change or destroy it afterwards. Either allocation
    // may be null, which is checked next.
    auto *made = new (block) ZkMpIntMontCtx{ctx, BN_MONT_CTX_new(), BN_dup(bn(n)), {nullptr}};
    int status = 0;
    if (made->mont == nullptr || made->modulus == nullptr) {
        status = ZK_ERROR_MEMORY;
    } else {
        // A negative n is used by its magnitude, because inRange and the reductions expect a
        // positive modulus.
        BN_set_negative(made->modulus, 0);
        if (BN_MONT_CTX_set(made->mont, made->modulus, scratch) == 0)
            status = classifyFailure(ZK_ERROR_MP_PROVIDER);
    }
    // One exit undoes whatever was made; both free functions accept null. The destructor is called
    // by hand because the object was built with placement new, and *mont is still null.
    if (status != 0) {
        BN_MONT_CTX_free(made->mont);
        BN_free(made->modulus);
        made->~ZkMpIntMontCtx();
        qbr::tableFree(memory, block);
        return err.raise(status, __LINE__);
    }
    *mont = made;
    return 0;
}

int OpenSSLBnWrapDestroyMontCtx(ZkMpIntMontCtx **mont) {
    // A null context counts as already destroyed. The caller's pointer is nulled at the end, so a
    // second call through it does nothing.
    if (mont == nullptr || *mont == nullptr)
        return 0;
    ZkMpIntMontCtx *self = *mont;
    // Read out first: the pointer to the library context lies inside the block that is about to be
    // released.
    ZkMemoryCtx *memory = self->ctx->memory;
    // Null when no OpenSSLBnWrapMontInvert ever needed R^3, which BN_free accepts. No other thread
    // may still be using the context.
    BN_free(self->r3.load(std::memory_order_acquire));
    BN_MONT_CTX_free(self->mont);
    BN_free(self->modulus);
    self->~ZkMpIntMontCtx();
    qbr::tableFree(memory, self);
    *mont = nullptr;
    return 0;
}

// Whether a lies in 0 to n - 1.  (BN_ucmp settles most cases on the top
// word; BN_num_bits would cost more, being constant-time.)
bool inRange(const BIGNUM *a, const ZkMpIntMontCtx *mont) {
    // BN_ucmp compares magnitudes only, so the sign has to be tested too. With modulus 7, the
    // value 6 passes, while 7 and -1 do not.
    return !BN_is_negative(a) && BN_ucmp(a, mont->modulus) < 0;
}

// a reduced into 0 to n - 1 in a temporary of frame; NULL on failure.
const BIGNUM *reduced(const BIGNUM *a, const ZkMpIntMontCtx *mont, Frame &frame, BN_CTX *scratch) {
    // The result lives in the caller's frame and must not be used after that frame ends.
    BIGNUM *t = frame.get();
    if (t == nullptr || BN_nnmod(t, a, mont->modulus, scratch) == 0)
        return nullptr;
    return t;
}

// The common body of the Montgomery operations: r = step(a', b') with the
// inputs brought into range (b may be NULL).  Inputs in range, the usual
// case, take no temporaries.
template <typename Step>
int montOperation(const char *function, const ZkMpInt *a, const ZkMpInt *b, ZkMpIntMontCtx *mont, ZkMpInt *r,
                  bool needsB, Step step) {
    ErrorSite err = siteOf(function, {a, b, r});
    // b may be null only for operations that do not use it. It is left out of the main check so
    // that those can pass nullptr.
    if (anyNull({a, mont, r}) || (needsB && b == nullptr))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    const BIGNUM *x = bn(a);
    // Without a second operand y repeats x, so the step gets a valid pointer there, though the
    // one-operand steps ignore it.
    const BIGNUM *y = needsB ? bn(b) : x;
    if (inRange(x, mont) && (!needsB || inRange(y, mont))) {
        if (step(bn(r), x, y, mont->mont, scratch) == 0)
            return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
        return 0;
    }
    Frame frame(scratch);
    if (!inRange(x, mont))
        x = reduced(x, mont, frame, scratch);
    // x may just have been replaced by its reduced copy, so y has to follow it. If that reduction
    // failed, both are null and the test below catches it.
    if (!needsB)
        y = x;
    else if (!inRange(y, mont))
        y = reduced(y, mont, frame, scratch);
    if (x == nullptr || y == nullptr || step(bn(r), x, y, mont->mont, scratch) == 0)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    return 0;
}

int OpenSSLBnWrapConvertToMont(const ZkMpInt *a, const ZkMpInt *, ZkMpIntMontCtx *mont, ZkMpInt *r) {
    // Turns x into x*R mod n. The unnamed parameter is ignored here and in the related operations:
    // the modulus comes from mont, which holds its own copy.
    return montOperation("OpenSSLBnWrapConvertToMont", a, nullptr, mont, r, false,
                         [](BIGNUM *out, const BIGNUM *x, const BIGNUM *, BN_MONT_CTX *m, BN_CTX *c) {
                             return BN_to_montgomery(out, x, m, c);
                         });
}

int OpenSSLBnWrapConvertFromMont(const ZkMpInt *a, const ZkMpInt *, ZkMpIntMontCtx *mont, ZkMpInt *r) {
    return montOperation("OpenSSLBnWrapConvertFromMont", a, nullptr, mont, r, false,
                         [](BIGNUM *out, const BIGNUM *x, const BIGNUM *, BN_MONT_CTX *m, BN_CTX *c) {
                             // The inverse of OpenSSLBnWrapConvertToMont: x*R becomes x again.
                             return BN_from_montgomery(out, x, m, c);
                         });
}

int OpenSSLBnWrapMontMultiply(const ZkMpInt *a, const ZkMpInt *b, const ZkMpInt *, ZkMpIntMontCtx *mont, ZkMpInt *r) {
    return montOperation("OpenSSLBnWrapMontMultiply", a, b, mont, r, true,
                         [](BIGNUM *out, const BIGNUM *x, const BIGNUM *y, BN_MONT_CTX *m, BN_CTX *c) {
                             // Gives x*y*R^-1, so for operands a*R and b*R the product is a*b*R,
                             // still in Montgomery form.
                             return BN_mod_mul_montgomery(out, x, y, m, c);
                         });
}

int OpenSSLBnWrapMontSquare(const ZkMpInt *a, const ZkMpInt *, ZkMpIntMontCtx *mont, ZkMpInt *r) {
    return montOperation("OpenSSLBnWrapMontSquare", a, nullptr, mont, r, false,
                         [](BIGNUM *out, const BIGNUM *x, const BIGNUM *, BN_MONT_CTX *m, BN_CTX *c) {
                             // Passes x twice, which lets BN_mod_mul_montgomery recognise a
                             // squaring.
                             return BN_mod_mul_montgomery(out, x, x, m, c);
                         });
}

// R^3 mod n, made once per Montgomery context.  Threads sharing the context
// may race to make it: the first published value wins, the others are
// freed.
const BIGNUM *cubedRadix(ZkMpIntMontCtx *mont, BN_CTX *scratch) {
    // The acquire load pairs with the releasing exchange below, so a thread that sees the pointer
    // also sees the finished digits.
    if (const BIGNUM *cached = mont->r3.load(std::memory_order_acquire))
        return cached;
    // Rounds the modulus length up to whole 64-bit words, the exponent of R in a Montgomery
    // context with such words. A 521-bit modulus gives (521 + 63) / 64 = 9 words, so R is 2^576
    // and bit 1728 is set below for R^3.
    const int bits = (BN_num_bits(mont->modulus) + 63) / 64 * 64;
    BIGNUM *made = BN_new();
    if (made == nullptr || BN_set_bit(made, 3 * bits) == 0 || BN_nnmod(made, made, mont->modulus, scratch) == 0) {
        BN_free(made);
        return nullptr;
    }
    BIGNUM *expected = nullptr;
    // On failure the exchange stores the winner's pointer in expected, and that one is returned.
    // After success the context owns made, which OpenSSLBnWrapDestroyMontCtx frees.
    if (!mont->r3.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        BN_free(made);
        return expected;
    }
    return made;
}

int OpenSSLBnWrapMontInvert(const ZkMpInt *a, const ZkMpInt *, ZkMpIntMontCtx *mont, ZkMpInt *r) {
    ErrorSite err = siteOf("OpenSSLBnWrapMontInvert", {a, r});
    if (anyNull({a, mont, r}))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    BN_CTX *scratch = nullptr;
    if (int status = scratchOf(a, &scratch); status != 0)
        return err.pass(status, __LINE__);
    // For a = x*R: a^-1 = x^-1 * R^-1, and a Montgomery product with R^3
    // turns that into x^-1 * R.
    Frame frame(scratch);
    BIGNUM *inverse = frame.get();
    if (inverse == nullptr)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    // a need not be in range, since the modular inverse reduces it, and the inverse comes back in
    // 0 to n - 1 as the product below needs.
    if (!invert(inverse, bn(a), mont->modulus, scratch))
        return err.raise(ZK_ERROR_NO_INVERSE, __LINE__);
    const BIGNUM *r3 = cubedRadix(mont, scratch);
    // Traced with small numbers, n = 5 and R = 8: x = 2 is held as a = 16 mod 5 = 1, whose inverse
    // is 1. R^3 mod 5 is 2 and R^-1 is 2, so the product is 1 * 2 * 2 = 4. That is x^-1 * R = 3 *
    // 8 mod 5.
    if (r3 == nullptr || BN_mod_mul_montgomery(bn(r), inverse, r3, mont->mont, scratch) == 0)
        return err.raise(classifyFailure(ZK_ERROR_MP_PROVIDER), __LINE__);
    return 0;
}

// Three entries are shared Corx functions, not OpenSSL wrappers: creation and destruction through
// the pool, and ModExpCRT. Wipe and fixed-octet export are not in this table; ZkMpIntImplOpenSSL
// sets them on the context directly.
void fillOperations(ZkMpIntOps &ops) {
    ops.CreateMpInt = CorxCreateMpIntWithPool;
    ops.CreateMpIntSpecific = OpenSSLBnWrapCreateMpIntSpecific;
    ops.DestroyMpInt = CorxDestroyMpIntWithPool;
    ops.DestroyMpIntSpecific = OpenSSLBnWrapDestroyMpIntSpecific;
    ops.OctetStringToMpInt = OpenSSLBnWrapOctetStringToMpInt;
    ops.IntToMpInt = OpenSSLBnWrapIntToMpInt;
    ops.UInt32ToMpInt = OpenSSLBnWrapUInt32ToMpInt;
    ops.MpIntToMpInt = OpenSSLBnWrapMpIntToMpInt;
    ops.MpIntToOctetString = OpenSSLBnWrapMpIntToOctetString;
    ops.MpIntToInt = OpenSSLBnWrapMpIntToInt;
    ops.MpIntToUInt32 = OpenSSLBnWrapMpIntToUInt32;
    ops.EvenOddZeroPositiveNegative = OpenSSLBnWrapEvenOddZeroPositiveNegative;
    ops.Compare = OpenSSLBnWrapCompare;
    ops.SetBit = OpenSSLBnWrapSetBit;
    ops.GetBit = OpenSSLBnWrapGetBit;
    ops.GetBitLength = OpenSSLBnWrapGetBitLength;
    ops.ShiftRightBits = OpenSSLBnWrapShiftRightBits;
    ops.ShiftLeftBits = OpenSSLBnWrapShiftLeftBits;
    ops.Add = OpenSSLBnWrapAdd;
    ops.AddUInt32 = OpenSSLBnWrapAddUInt32;
    ops.Subtract = OpenSSLBnWrapSubtract;
    ops.SubtractUInt32 = OpenSSLBnWrapSubtractUInt32;
    ops.Multiply = OpenSSLBnWrapMultiply;
    ops.MultiplyUInt32 = OpenSSLBnWrapMultiplyUInt32;
    ops.Square = OpenSSLBnWrapSquare;
    ops.Divide = OpenSSLBnWrapDivide;
    ops.DivideUInt32 = OpenSSLBnWrapDivideUInt32;
    ops.GCD = OpenSSLBnWrapGCD;
    ops.ModReduce = OpenSSLBnWrapModReduce;
    ops.ModInvert = OpenSSLBnWrapModInvert;
    ops.ModExp = OpenSSLBnWrapModExp;
    ops.ModExpCRT = CorxModExpCRT;
    ops.CreateMontCtx = OpenSSLBnWrapCreateMontCtx;
    ops.DestroyMontCtx = OpenSSLBnWrapDestroyMontCtx;
    ops.ConvertToMont = OpenSSLBnWrapConvertToMont;
    ops.ConvertFromMont = OpenSSLBnWrapConvertFromMont;
    ops.MontMultiply = OpenSSLBnWrapMontMultiply;
    ops.MontSquare = OpenSSLBnWrapMontSquare;
    ops.MontInvert = OpenSSLBnWrapMontInvert;
}

} // namespace

// Installs this provider in an existing context. The selector must be ZK_SEL_MP_INT_IMPL and info
// must be null, as the provider takes no parameters.
extern "C" ZK_EXPORT int ZkMpIntImplOpenSSL(ZkMpIntCtx **mpCtx, void *info, ZkU32 selector) {
    // Read through a null check because the entry checks below still need a value to reject when
    // mpCtx is null.
    ZkMpIntCtx *ctx = mpCtx != nullptr ? *mpCtx : nullptr;
    return qbr::Entry(kSource, "ZkMpIntImplOpenSSL")
        .recordAgainst(ctx, qbr::ObjectKind::MpIntCtx)
        .check(selector == ZK_SEL_MP_INT_IMPL, ZK_ERROR_INVALID_TYPE)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .object(ctx, qbr::ObjectKind::MpIntCtx, ZK_ERROR_INVALID_MP_INT_CTX)
        .run([&](ErrorSite &err) {
            ZkLibCtx *libCtx = qbr::header(ctx)->libCtx;
            ZkLock *lock = nullptr;
            if (int status = CorxLockToolkit(libCtx, &lock); status != 0)
                return err.pass(status, __LINE__);
            // Runs under the toolkit lock, which is passed along. The record set is looked up
            // under the same lock and only if this load succeeded.
            int status = CorxLoadSpecial(ctx, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, lock);
            CorxThreadRecordSet *set = nullptr;
            if (status == 0)
                status = CorxFindThreadRecordSet(libCtx, &kScratchSetTag, sizeof(ScratchRecord), nullptr,
                                                 DeleteThreadLocalBNCtx, &set);
            // Released before the status is examined, so that success and failure both give the
            // lock back.
            CorxUnlockToolkit(libCtx, &lock);
            if (status != 0)
                return err.pass(status, __LINE__);
            // The fields are set only after both steps succeeded, so a failed install does not
            // leave the context with half of this provider's functions.
            ctx->impl = ZkMpIntImplOpenSSL;
            ctx->local = set; // the set lives as long as the library context
            // Nothing is to be destroyed with this context, because the set does not belong to it.
            ctx->localDestroy = nullptr;
            ctx->wipe = OpenSSLBnWrapWipe;
            ctx->fixedOctets = OpenSSLBnWrapFixedOctets;
            fillOperations(ctx->ops);
            return 0;
        });
}
