list(APPEND QBR_CORE_SOURCES
  # the copy encoder, the writer engine of the file and the mail, the
  # version-1 file writer
  qbr-core/ibe/pellisk/write/copycoder.cpp
  qbr-core/ibe/pellisk/write/pellisk_engine.cpp
  qbr-core/ibe/pellisk/write/tarnix_v1_write.cpp
  # the secure-mail writer
  qbr-core/ibe/pellisk/write/pellisk_write_mail.cpp
  # the version-2 file writer
  qbr-core/ibe/pellisk/write/qz2write.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the PDF writer: template analysis, the update's objects, the slots
  qbr-core/ibe/pellisk/write/qzpdftemplate.cpp
  qbr-core/ibe/pellisk/write/qzpdfwrite.cpp
)
