list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/primes/rabinmiller.cpp
  qbr-core/crypto/algorithms/primes/fipsprime.cpp
  qbr-core/crypto/algorithms/primes/sieve.cpp
  qbr-core/crypto/algorithms/primes/generateprime.cpp
)
