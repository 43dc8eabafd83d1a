list(APPEND QBR_CORE_SOURCES
  # what the chain, the entry calls and every provider share
  qbr-core/providers/storage/storage_services.cpp
  # the memory store
  qbr-core/providers/storage/memstore.cpp
)
