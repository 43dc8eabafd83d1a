// fips186impl.h - the random generator of FIPS 186-2 with change notice 1,
// appendix 3, with the continuous test of FIPS 140-2 section 4.9.2.
//
// The generator keeps a 256-bit secret XKEY and optional seed material
// XSEED.  One step computes
//     XVAL = XKEY + XSEED,  w0 = G(t, XVAL),  XKEY = XKEY + w0 + 1,
//     XVAL = XKEY + XSEED,  w1 = G(t, XVAL),  XKEY = XKEY + w1 + 1
// (sums big-endian modulo 2^256) and yields the 40-byte block w0 || w1, or,
// with a modulus q, that block read as a number and reduced modulo q, as 20
// big-endian bytes.  Every block is compared with the block before it; an
// equal pair stops the generator for good.
//
// This file is the generator itself, free of any object: a generator
// context made in a library context, seeded and read through the calls
// below.  A random object installs one as its generator and serialises the
// calls under its own lock; the generator takes no lock and must never be
// used by two threads at once.  The context is secret: it lives in one block
// of the library context's memory table and is wiped (OPENSSL_cleanse)
// before the block is freed.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/fips186/g_function.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_types.h"

namespace qbr::fips186 {

// Variants: which t the G function starts from, and whether the first
// block is put out (after the second has been checked against it) or kept
// only as the reference of the continuous test.
// The public values are in quiblumo/zk_random.h (ZK_FIPS186_VARIANT_...).
inline constexpr std::uint32_t kVariantGeneral = ZK_FIPS186_VARIANT_GENERAL;        // appendix 3.1 t
inline constexpr std::uint32_t kVariantPerMessage = ZK_FIPS186_VARIANT_PER_MESSAGE; // appendix 3.2 t
inline constexpr std::uint32_t kVariantFlagReferenceOnly = ZK_FIPS186_VARIANT_REFERENCE_ONLY;
inline constexpr std::uint32_t kVariantGeneralRefOnly = ZK_FIPS186_VARIANT_GENERAL_REF_ONLY;         // 2097
inline constexpr std::uint32_t kVariantPerMessageRefOnly = ZK_FIPS186_VARIANT_PER_MESSAGE_REF_ONLY; // 2098
static_assert(kVariantGeneralRefOnly == (kVariantGeneral | kVariantFlagReferenceOnly) &&
              kVariantPerMessageRefOnly == (kVariantPerMessage | kVariantFlagReferenceOnly));

inline constexpr std::uint32_t kXKeyBits = 256;
inline constexpr std::uint32_t kXKeyBytes = 32;
inline constexpr std::uint32_t kBlockBytes = 2 * kGOutputBytes; // w0 || w1
inline constexpr std::uint32_t kReducedBytes = kGOutputBytes;   // a block reduced modulo q
inline constexpr std::uint32_t kMaxModulusBytes = kReducedBytes;
// The seed total counts seed bytes up to 32; this value stands for more.
inline constexpr std::uint32_t kSeedTotalMore = kXKeyBytes + 1;

// Where a generator came from.  A fixed-seed generator is predictable by
// design and must never serve as a library context's default random
// source; see CorxFips186IsFixedSeed.
enum class Origin : std::uint32_t {
    Caller = 0,    // XKEY given by the caller
    AutoSeed = 1,  // seeded from the platform's random source
    FixedSeed = 2, // the fixed-seed generator (weakrandom.h)
};

// The states of the continuous test.
enum class TestState : std::uint32_t {
    NoBlock = 0,   // no block made yet
    Reference = 1, // the first block is held as the reference
    Checked = 2,   // the second block has been checked; the first is being put out
    Running = 3,   // every new block is checked against the one before, then put out
};

// TEST ONLY: a replacement of G for a generator, so that tests can force
// equal blocks or a failing step.  Returns 0 or a status.
using GOverride = int (*)(void *arg, const GState &t, const unsigned char xval[kXKeyBytes],
                          unsigned char out[kGOutputBytes]);

} // namespace qbr::fips186

struct CorxFips186Ctx {
    ZkLibCtx *libCtx;   // the memory table's owner; the holder of this context keeps it alive
    const void *owner;  // the object failures are recorded against (NULL: none)
    std::uint32_t variant;
    std::uint32_t xkeyBits;  // 256
    std::uint32_t xkeyBytes; // 32
    qbr::fips186::Origin origin;
    qbr::fips186::GState t;

    // Only with a modulus: a held reference on the multiple-precision
    // context, q and two work integers.
    ZkMpIntCtx *mpCtx;
    const ZkMpIntOps *ops;
    ZkMpInt *q;
    ZkMpInt *work;
    ZkMpInt *residue;

    std::uint32_t fill;       // bytes waiting in the collector (0 to 32)
    std::uint32_t seedTotal;  // seed bytes received, up to 32; kSeedTotalMore above
    std::uint32_t blockBytes; // 40, or 20 with a modulus
    std::uint32_t available;  // unread bytes of the block being put out
    std::uint32_t position;   // bytes of that block already put out
    qbr::fips186::TestState testState;
    int failure;              // the status that stopped the generator; 0 while it runs

    qbr::fips186::GOverride gOverride; // TEST ONLY; NULL in every real generator
    void *gOverrideArg;

    // current: the newest block of a step.  reference: the block the next
    // one is checked against, which is also the block being put out.
    unsigned char current[qbr::fips186::kBlockBytes];
    unsigned char reference[qbr::fips186::kBlockBytes];
    unsigned char xseed[qbr::fips186::kXKeyBytes];
    unsigned char xkey[qbr::fips186::kXKeyBytes];
    unsigned char collector[qbr::fips186::kXKeyBytes];
};

// The checks of creation on info alone, in order, recorded under
// "ZkRandomImplFips186Prng": ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_NO_MATH_LIBRARY and
// ZK_ERROR_INVALID_MP_INT_CTX as for CorxFips186CreateCtx.
// ctx must be a library context.
int CorxFips186CheckInfo(ZkLibCtx *ctx, const ZkFips186PrngInfo *info);

// Checks info and makes a generator in ctx into *gen (which must be NULL).
// Returns 0; ZK_ERROR_NULL_ARG for a NULL ctx or gen; ZK_ERROR_NON_NULL_ARG when *gen is
// set; ZK_ERROR_INVALID_LIB_CTX for something that is not a library context;
// ZK_ERROR_INVALID_ASSOCIATED_INFO for no info, an XKEY seed missing
// or not 32 bytes, a modulus length without a modulus, a modulus whose first
// byte lacks its top bit or that is longer than 20 bytes, or an unknown
// variant; ZK_ERROR_NO_MATH_LIBRARY for a modulus with no
// multiple-precision context given or loaded; ZK_ERROR_INVALID_MP_INT_CTX
// when the given one is not a multiple-precision context; ZK_ERROR_MEMORY; or the
// status of the integer operations.  Nothing is left behind on failure and
// *gen stays NULL.  Failures are recorded under "ZkRandomImplFips186Prng".
int CorxFips186CreateCtx(ZkLibCtx *ctx, const ZkFips186PrngInfo *info, CorxFips186Ctx **gen);

// Destroys *gen (NULL and a NULL *gen are accepted) and clears it: the
// integers, the reference on the multiple-precision context, then the wiped
// block.
void CorxFips186DestroyCtx(CorxFips186Ctx **gen);

// Adds seed material.  NULL or 0 bytes: nothing, 0.  The last 1 to 32 bytes
// wait in the collector until the next seed or generate call; every full
// collector before them becomes XSEED for one step whose block is not put
// out.  Returns 0; ZK_ERROR_INSUFFICIENT_SEED when the first 32 seed
// bytes equal the XKEY (FIPS 186-2 requires XSEED to differ from XKEY): the
// bytes of that call are then dropped and the generator is exactly as before
// the call, so that other seed can follow; ZK_ERROR_RANDOM_OBJECT for a
// generator stopped by an earlier failure; or the status of a step, which
// stops the generator.  Recorded under "FIPS186SeedRandom".
int CorxFips186Seed(CorxFips186Ctx *gen, const unsigned char *seed, std::uint32_t length);

// Writes length bytes to out.  Returns 0; ZK_ERROR_INSUFFICIENT_SEED
// when fewer than 32 seed bytes have been given so far, with all length
// bytes written all the same; ZK_ERROR_NULL_ARG for a NULL out with a non-zero length;
// ZK_ERROR_RANDOM_OBJECT when two consecutive blocks are equal, or for
// a generator stopped by an earlier failure; or the status of a step.  Every
// failure other than ZK_ERROR_INSUFFICIENT_SEED and ZK_ERROR_NULL_ARG stops the generator for good: each
// later seed or generate call answers ZK_ERROR_RANDOM_OBJECT.  After a failure out holds some of the bytes
// or none; never a block that failed the test.  Recorded under
// "FIPS186GenerateRandomBytes".
int CorxFips186Generate(CorxFips186Ctx *gen, unsigned char *out, std::uint32_t length);

// True for a generator made by the fixed-seed construction.  A random object
// whose generator answers true must never be loaded as a library context's
// default random object.
bool CorxFips186IsFixedSeed(const CorxFips186Ctx *gen);

namespace qbr::fips186 {

// The t of a variant (variant must be valid).
const GState &tOfVariant(std::uint32_t variant);
bool isKnownVariant(std::uint32_t variant);

// TEST ONLY: replaces G for this generator (NULL restores the real one).
void overrideGForTest(CorxFips186Ctx *gen, GOverride g, void *arg);

} // namespace qbr::fips186
