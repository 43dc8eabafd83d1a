list(APPEND QBR_CORE_SOURCES
  # the transport family's parameters and download trace; the delegated-
  # secret registry
  qbr-core/providers/transport/secure/defaulttrans.cpp
  qbr-core/providers/transport/secure/tokentransport.cpp
)
