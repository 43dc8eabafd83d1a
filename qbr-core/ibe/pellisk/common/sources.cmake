list(APPEND QBR_CORE_SOURCES
  # the line splitter of the secure-file and secure-mail readers
  qbr-core/ibe/pellisk/common/line_splitter.cpp
)
