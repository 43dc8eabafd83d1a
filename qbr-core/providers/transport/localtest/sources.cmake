list(APPEND QBR_CORE_SOURCES
  # the local test key server's information files and their record
  qbr-core/providers/transport/localtest/ksinfo.cpp
)
