list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/zqtk/fields/zqZ.cpp
  qbr-core/crypto/zqtk/fields/zqField.cpp
  qbr-core/crypto/zqtk/fields/zqFpMont.cpp
  qbr-core/crypto/zqtk/fields/zqFpKernels.cpp
  qbr-core/crypto/zqtk/fields/zqFpAddSub.cpp
  qbr-core/crypto/zqtk/fields/zqFpMontWide.cpp
  qbr-core/crypto/zqtk/fields/zqExt.cpp
  qbr-core/crypto/zqtk/fields/zqFq2.cpp
  qbr-core/crypto/zqtk/fields/zqFq3.cpp
  qbr-core/crypto/zqtk/fields/zqExtNames.cpp
  qbr-core/crypto/zqtk/fields/zqTowerFlat.cpp
  qbr-core/crypto/zqtk/fields/zqFieldPow.cpp)
