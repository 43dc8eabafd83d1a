list(APPEND QBR_CORE_SOURCES
  qbr-core/crypto/util/status_names.cpp
  qbr-core/crypto/util/time.cpp
)
