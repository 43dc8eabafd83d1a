list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/lrfc/lrfcimpl.cpp
  qbr-core/crypto/algorithms/lrfc/lrfctype.cpp
)
