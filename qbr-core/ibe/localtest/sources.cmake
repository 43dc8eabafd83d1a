list(APPEND QBR_CORE_SOURCES
  # the local test transport and its downloads
  qbr-core/ibe/localtest/localtest_transport.cpp
  qbr-core/ibe/localtest/localtest_cert.cpp
)
