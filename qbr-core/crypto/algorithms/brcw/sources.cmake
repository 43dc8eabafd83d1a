list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/brcw/brcwimpl.cpp
  qbr-core/crypto/algorithms/brcw/brcwtype.cpp
)
