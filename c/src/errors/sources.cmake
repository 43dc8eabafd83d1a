list(APPEND QBR_CORE_SOURCES
  c/src/errors/qj_error_names.cpp
  c/src/errors/qj_error_text.cpp
  c/src/errors/qj_error_ctx_impl.cpp
  c/src/errors/qj_strings.cpp
)
