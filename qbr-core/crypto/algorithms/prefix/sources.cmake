list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/algorithms/prefix/prefixcacheimpl.cpp
  qbr-core/crypto/algorithms/prefix/prefiximpl.cpp
  qbr-core/crypto/algorithms/prefix/prefixtables.cpp
  qbr-core/crypto/algorithms/prefix/prefixtype.cpp
)
