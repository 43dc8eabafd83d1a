list(APPEND QBR_CORE_SOURCES
  # E
  qbr-core/crypto/algorithms/packers/asciipack.cpp
  qbr-core/crypto/algorithms/packers/rangelist.cpp
  # G
  qbr-core/crypto/algorithms/packers/numberspack.cpp
  qbr-core/crypto/algorithms/packers/string32pack.cpp
  qbr-core/crypto/algorithms/packers/datetimepack.cpp
  # H
  qbr-core/crypto/algorithms/packers/cctrackpack.cpp
)
