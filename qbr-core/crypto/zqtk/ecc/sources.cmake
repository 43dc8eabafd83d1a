list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/zqtk/ecc/zqECC.cpp
  qbr-core/crypto/zqtk/ecc/zqECCMul.cpp)
