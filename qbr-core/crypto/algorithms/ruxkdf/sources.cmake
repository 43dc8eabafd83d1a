list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/ruxkdf/ruxkdfkey.cpp
)
