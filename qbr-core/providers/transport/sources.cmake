list(APPEND QBR_CORE_SOURCES
  # the transport family's parameters and download trace; the delegated-
  # secret registry
  qbr-core/providers/transport/secure/defaulttrans.cpp
  qbr-core/providers/transport/secure/tokentransport.cpp
  # the address of a district's parameters
  qbr-core/providers/transport/secure/defaulttrans_url.cpp
  # the encrypted-key district records of a provider record
  qbr-core/providers/transport/encrypted_key_districts.cpp
  # the activation addresses that may be opened in the user's browser
  qbr-core/providers/transport/secure/urlutil.cpp
)
