list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/aes/aes_fetch.cpp
  qbr-core/crypto/algorithms/aes/aesimpl.cpp
)
