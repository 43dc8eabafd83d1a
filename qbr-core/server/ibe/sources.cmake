list(APPEND QBR_CORE_SOURCES
  qbr-core/server/ibe/ibemastersecret.cpp
  qbr-core/server/ibe/ibederivecommon.cpp
  qbr-core/server/ibe/ibepriderive.cpp
  qbr-core/server/ibe/bbpriderive.cpp
  qbr-core/server/ibe/bbxpriderive.cpp
)
