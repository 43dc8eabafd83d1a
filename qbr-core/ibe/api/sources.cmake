list(APPEND QBR_CORE_SOURCES
  # object, parameters, init and processing
  qbr-core/ibe/api/fpeobj.cpp
  qbr-core/ibe/api/fpe_init.cpp
  qbr-core/ibe/api/fpe_process.cpp
  # masks, key numbers and random data
  qbr-core/ibe/api/fpemask.cpp
  qbr-core/ibe/api/fpekeynum.cpp
)
