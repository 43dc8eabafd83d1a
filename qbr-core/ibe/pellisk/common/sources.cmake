list(APPEND QBR_CORE_SOURCES
  # the encode-size functions of the copy encoder and Base64
  qbr-core/ibe/pellisk/common/codersize.cpp
)
