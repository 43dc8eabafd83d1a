list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/zqtk/ecc/zqECC.cpp
  qbr-core/crypto/zqtk/ecc/zqECCMul.cpp
  qbr-core/crypto/zqtk/ecc/zqECCPublicMul.cpp
  qbr-core/crypto/zqtk/ecc/zqPairing.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingSets.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingBN.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingLines.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingAES112Opt.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingAES128Opt.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingAES256Opt.cpp
  qbr-core/crypto/zqtk/ecc/zqPairingAES192Opt.cpp)
