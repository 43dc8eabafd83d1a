list(APPEND QBR_CORE_SOURCES
  # the secure-mail reader: armour, header lines and the Base64 body
  qbr-core/ibe/pellisk/read/pellisk_read_armour.cpp
  qbr-core/ibe/pellisk/read/pellisk_read_mail.cpp
  # the version-1 file reader and what the mail reader shares with it
  qbr-core/ibe/pellisk/read/jqread.cpp
  qbr-core/ibe/pellisk/read/qzread.cpp
  qbr-core/ibe/pellisk/read/qzreadtype.cpp
  # the generic reader over several readers
  qbr-core/ibe/pellisk/read/qzgenread.cpp
  # the version-2 file reader
  qbr-core/ibe/pellisk/read/qz2readtype.cpp
  qbr-core/ibe/pellisk/read/qz2read.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the PDF reader: its implementation and its steps
  qbr-core/ibe/pellisk/read/qzpdfreadtype.cpp
  qbr-core/ibe/pellisk/read/qzpdfread.cpp
)
