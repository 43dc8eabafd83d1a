list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/des/desimpl.cpp
  qbr-core/crypto/algorithms/des/destype.cpp
  qbr-core/crypto/algorithms/des/tdestype.cpp
  qbr-core/crypto/algorithms/des/deskey.cpp
)
