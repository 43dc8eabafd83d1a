list(APPEND QBR_CORE_SOURCES
  # the encode-size functions of the copy encoder and Base64
  qbr-core/ibe/pellisk/common/codersize.cpp
  # the line splitter of the secure-file and secure-mail readers
  qbr-core/ibe/pellisk/common/line_splitter.cpp
  # the secure mail's parameters and its creation, parameter and verify calls
  qbr-core/ibe/pellisk/common/pellisk_params.cpp
)
