list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/dsa/dsa_common.cpp
  qbr-core/crypto/algorithms/dsa/dsaparamtype.cpp
  qbr-core/crypto/algorithms/dsa/dsapgtype.cpp
  qbr-core/crypto/algorithms/dsa/dsakeytype.cpp
  qbr-core/crypto/algorithms/dsa/dsakgtype.cpp
  qbr-core/crypto/algorithms/dsa/dsasignimpl.cpp
)
