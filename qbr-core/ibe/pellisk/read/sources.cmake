list(APPEND QBR_CORE_SOURCES
  # the secure-mail reader: armour, header lines and the Base64 body
  qbr-core/ibe/pellisk/read/pellisk_read_armour.cpp
)
