list(APPEND QBR_CORE_SOURCES
  qbr-core/ibe/util/strings.cpp
  qbr-core/ibe/util/number_text.cpp
)
