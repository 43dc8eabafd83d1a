// primes.h - the prime machinery of the public-key schemes: a Miller-Rabin
// test with bases derived from the candidate, the FIPS 186-2 subprime search,
// a sieving random-prime search and its sieve.  CorxGeneratePrimeRabinMiller
// and CorxCheckRelativePrime are exported (quiblumo/zk_dsa.h).
#pragma once

#include <cstdint>

#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"

// The odd primes 3 to 547, in ascending order.
inline constexpr std::uint32_t kCorxSievePrimeCount = 100;
extern const std::uint32_t CorxSievePrimes[kCorxSievePrimeCount];

// Sets *isPrime to 1 when n passes `rounds` Miller-Rabin rounds, else 0.
// The bases come from SHA-1 over n's octets and a base buffer carried from
// round to round, so the answer does not depend on `random` (accepted and not
// used).  A candidate below 2^8 is answered exactly by trial division; an
// even candidate other than 2 is composite.  Bases that give no information
// (0, 1 or n - 1 after reduction) leave their round passed.
// ZK_ERROR_MP_INT_RANGE for bitLength <= 1; ZK_ERROR_MEMORY; the integer
// operations' statuses.  0 rounds answers 1 without computing anything.
int CorxRabinMillerTest(const ZkMpInt *n, std::uint32_t bitLength, std::uint32_t rounds, ZkRandomObject *random,
                        int *isPrime);

// FIPS 186-2 appendix 2.2 steps 1-5 for an N-bit subprime (N = 160, 224 or
// 256; SHA-1 throughout): draws ceil(N/8) seed bytes into seed, q from
// SHA-1(SEED) xor SHA-1(SEED + 1) with its top and bottom bits set, until q
// passes 50 rounds.  *seedLength = ceil(N/8).  ZK_ERROR_INVALID_PARAM_LENGTH
// for another N (before anything is drawn); ZK_ERROR_NO_PRIME_FOUND after
// 1,000,001 composites; the random object's status.
int CorxGeneratePrimeFips(std::uint32_t N, ZkRandomObject *random, unsigned char *seed, std::uint32_t *seedLength,
                          ZkMpInt *q);

// Marks in sieve[k] (1) every slot k < sieveLength whose candidate base + 2k
// has one of the table's primes as a factor; 0 elsewhere.  base is odd.
int CorxSieveCandidate(const ZkMpInt *base, const std::uint32_t *primes, std::uint32_t primeCount,
                       unsigned char *sieve, std::uint32_t sieveLength);

// Adds value to the big-endian number in buf[0..length-1], modulo
// 2^(8 * length).
void CorxAddValueToBuffer(unsigned char *buf, std::uint32_t length, std::uint32_t value);

// True when n has a factor among the sieve primes (n itself excepted); a
// quick rejection ahead of the Miller-Rabin test.
int CorxHasSmallFactor(const ZkMpInt *n, bool *hasFactor);
