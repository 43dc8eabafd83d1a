list(APPEND QBR_CORE_SOURCES
  qbr-core/providers/storage/filestorage/filenames.cpp
  qbr-core/providers/storage/filestorage/envelope.cpp
  qbr-core/providers/storage/filestorage/entrytypes.cpp
)
