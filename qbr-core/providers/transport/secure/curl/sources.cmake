list(APPEND QBR_CORE_SOURCES
  # libcurl set-up with the library's allocators, and one HTTPS exchange
  qbr-core/providers/transport/secure/curl/curl_global.cpp
  qbr-core/providers/transport/secure/curl/curl_exchange.cpp
)
