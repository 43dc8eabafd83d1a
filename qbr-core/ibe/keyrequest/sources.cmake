list(APPEND QBR_CORE_SOURCES
  # the key-server exchange: exchange object, form body, answer reader,
  # answer codes, and the common name of a certificate
  qbr-core/ibe/keyrequest/qyserver.cpp
  qbr-core/ibe/keyrequest/qycert.cpp
)
