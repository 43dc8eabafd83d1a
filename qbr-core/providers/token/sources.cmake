list(APPEND QBR_CORE_SOURCES
  # authentication tokens: the token text and its HMAC-SHA1
  qbr-core/providers/token/authtokengen.cpp
)
