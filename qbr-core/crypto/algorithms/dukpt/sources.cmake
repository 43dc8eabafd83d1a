list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/dukpt/bdkey.cpp
)
