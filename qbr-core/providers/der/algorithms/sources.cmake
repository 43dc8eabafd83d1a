# The coders of each algorithm family.
list(APPEND QBR_CORE_SOURCES
  # DSA signature identifiers, parameters and keys
  qbr-core/providers/der/algorithms/dsader.cpp
  qbr-core/providers/der/algorithms/dsaalgid.cpp
  qbr-core/providers/der/algorithms/dsakeyder.cpp
  # digest, HMAC and key-derivation-key coders
  qbr-core/providers/der/algorithms/fixedalgid.cpp
  qbr-core/providers/der/algorithms/sha1algid.cpp
  qbr-core/providers/der/algorithms/sha224algid.cpp
  qbr-core/providers/der/algorithms/sha256algid.cpp
  qbr-core/providers/der/algorithms/sha512algid.cpp
  qbr-core/providers/der/algorithms/md5algid.cpp
  qbr-core/providers/der/algorithms/ruxkdfalgid.cpp
  qbr-core/providers/der/algorithms/bdkalgid.cpp
  # block-cipher coders
  qbr-core/providers/der/algorithms/aesalgid.cpp
  qbr-core/providers/der/algorithms/desalgid.cpp
  qbr-core/providers/der/algorithms/tdesalgid.cpp
  # format-preserving cipher coders
  qbr-core/providers/der/algorithms/cipher_algid.cpp
  qbr-core/providers/der/algorithms/fpeparams.cpp
  qbr-core/providers/der/algorithms/fpealgid.cpp
  qbr-core/providers/der/algorithms/ffxalgid.cpp
  qbr-core/providers/der/algorithms/lrfcalgid.cpp
  qbr-core/providers/der/algorithms/brcwalgid.cpp
  qbr-core/providers/der/algorithms/prefixalgid.cpp
  qbr-core/providers/der/algorithms/emesalgid.cpp
  qbr-core/providers/der/algorithms/fpechoosealgid.cpp
  # identity-based ciphers, parameter sets and private keys
  qbr-core/providers/der/algorithms/ibealgid.cpp
  qbr-core/providers/der/algorithms/ibeparamcoder.cpp
  qbr-core/providers/der/algorithms/ibekeycoder.cpp
  # ECDSA coders
  qbr-core/providers/der/algorithms/ecdsaalgid.cpp
  qbr-core/providers/der/algorithms/ecdsakeycoders.cpp
)
