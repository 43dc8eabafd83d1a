list(APPEND QBR_CORE_SOURCES
  qbr-core/server/api/ibeprivatekey.cpp
  # the key portion of a derived IBE private key
  qbr-core/server/api/ibeprivatekey_portion.cpp
  # the districts a transport accepts encrypted keys for
  qbr-core/server/api/ibeprivatekey_districts.cpp
  # the XML key-and-certificate request relayed to a key server
  qbr-core/server/api/ibeprivatekey_download.cpp
)
