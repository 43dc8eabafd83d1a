list(APPEND QBR_CORE_SOURCES
  qbr-core/providers/storage/arbitrary/arbitrarystore.cpp
)
