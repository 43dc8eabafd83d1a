list(APPEND QBR_CORE_SOURCES
  # application identities: the algorithm table and the app-id text
  qbr-core/ibe/identity/appid_algorithms.cpp
  qbr-core/ibe/identity/appid_text.cpp
)
