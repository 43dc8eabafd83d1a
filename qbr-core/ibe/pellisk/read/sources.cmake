list(APPEND QBR_CORE_SOURCES
  # the version-1 file reader and what the mail reader shares with it
  qbr-core/ibe/pellisk/read/jqread.cpp
  qbr-core/ibe/pellisk/read/qzread.cpp
  qbr-core/ibe/pellisk/read/qzreadtype.cpp
  # the generic reader over several readers
  qbr-core/ibe/pellisk/read/qzgenread.cpp
)
