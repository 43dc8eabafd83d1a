list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/ecdsa/ecdsakeydata.cpp
  qbr-core/crypto/algorithms/ecdsa/ecdsakeytype.cpp
  qbr-core/crypto/algorithms/ecdsa/ecdsakgtype.cpp
  qbr-core/crypto/algorithms/ecdsa/ecdsasigntype.cpp
)
