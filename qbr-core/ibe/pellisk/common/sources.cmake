list(APPEND QBR_CORE_SOURCES
  # the line splitter of the secure-file and secure-mail readers
  qbr-core/ibe/pellisk/common/line_splitter.cpp
  # the secure mail's parameters and its creation, parameter and verify calls
  qbr-core/ibe/pellisk/common/pellisk_params.cpp
  # the encode-size functions of the copy encoder and Base64
  qbr-core/ibe/pellisk/common/codersize.cpp
  # what the version-2 writer, reader and parameters share
  qbr-core/ibe/pellisk/common/tarnix2_common.cpp
  # the coder and schema-decoder fallbacks of the readers
  qbr-core/ibe/pellisk/common/reader_lists.cpp
)
list(APPEND QBR_CORE_SOURCES
  # the secure-file parameters: shared rules and the generic reader's
  # target, writer setup, recipients and signers, file name and content
  # type, version-2 header refusals, progress callback
  qbr-core/ibe/pellisk/common/qzparams_common.cpp
  qbr-core/ibe/pellisk/common/qzparams_write.cpp
  qbr-core/ibe/pellisk/common/qzparams_read.cpp
  qbr-core/ibe/pellisk/common/qzparams_text.cpp
  qbr-core/ibe/pellisk/common/qzparams_v2.cpp
  qbr-core/ibe/pellisk/common/qzparams_surrender.cpp
)
list(APPEND QBR_CORE_SOURCES
  # byte buffers and bounded PDF searches of the PDF writer and reader
  qbr-core/ibe/pellisk/common/qzpdfbuffer.cpp
  # the carrier utilities: message identifier, Base64 budget, message-data
  # split, template expansion; message tags; the exported carrier names
  qbr-core/ibe/pellisk/common/jkw2common.cpp
  qbr-core/ibe/pellisk/common/jkw2tags.cpp
  qbr-core/ibe/pellisk/common/jkw2names.cpp
)
