list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/dsa/dsa_common.cpp
  qbr-core/crypto/algorithms/dsa/dsaparamtype.cpp
  qbr-core/crypto/algorithms/dsa/dsapgtype.cpp
)
