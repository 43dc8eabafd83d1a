list(APPEND QBR_CORE_SOURCES
  c/src/utils/qj_base64.cpp
  c/src/utils/qj_charset_default.cpp
  c/src/utils/qj_chars.cpp
  c/src/utils/qj_convert.cpp
  c/src/utils/qj_digest.cpp
  c/src/utils/qj_numbers.cpp
  c/src/utils/qj_split.cpp
)
