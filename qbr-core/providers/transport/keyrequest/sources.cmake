list(APPEND QBR_CORE_SOURCES
  # the key-request document, its form body, URLs and host names
  qbr-core/providers/transport/keyrequest/qyrequest.cpp
)
