list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/ffx/ff1.cpp
  qbr-core/crypto/algorithms/ffx/ffximpl.cpp
  qbr-core/crypto/algorithms/ffx/ffxnumimpl.cpp
  qbr-core/crypto/algorithms/ffx/ffxnumtype.cpp
  qbr-core/crypto/algorithms/ffx/ffxtype.cpp
)
