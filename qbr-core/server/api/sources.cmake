list(APPEND QBR_CORE_SOURCES
  qbr-core/server/api/ibeprivatekey.cpp
)
