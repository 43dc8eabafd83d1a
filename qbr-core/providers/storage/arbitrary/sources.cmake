list(APPEND QBR_CORE_SOURCES
  qbr-core/providers/storage/arbitrary/arbitrarystore.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the stored form of a pending key request and its item names
  qbr-core/providers/storage/arbitrary/reqinfo_record.cpp
)
