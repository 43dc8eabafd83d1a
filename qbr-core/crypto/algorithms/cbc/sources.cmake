list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/cbc/cbcimpl.cpp
  qbr-core/crypto/algorithms/cbc/evp_feedback.cpp
)
