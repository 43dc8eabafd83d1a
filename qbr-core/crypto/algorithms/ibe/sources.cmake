list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/ibe/ibecacheimpl.cpp
  qbr-core/crypto/algorithms/ibe/ibeparamtype.cpp
  qbr-core/crypto/algorithms/ibe/ibetateelement.cpp
  qbr-core/crypto/algorithms/ibe/ibekeytype.cpp
  qbr-core/crypto/algorithms/ibe/ibekeyshare.cpp
  qbr-core/crypto/algorithms/ibe/ibedriver.cpp
  qbr-core/crypto/algorithms/ibe/ibeencimpl.cpp
  qbr-core/crypto/algorithms/ibe/bbparamtype.cpp
  qbr-core/crypto/algorithms/ibe/bbencimpl.cpp
  qbr-core/crypto/algorithms/ibe/bbxparamtype.cpp
  qbr-core/crypto/algorithms/ibe/bbxencimpl.cpp
)
