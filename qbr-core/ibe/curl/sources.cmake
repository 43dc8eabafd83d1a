list(APPEND QBR_CORE_SOURCES
  # the HTTP engine with domain mappings, and the transports over libcurl
  qbr-core/ibe/curl/transport_curl.cpp
)
