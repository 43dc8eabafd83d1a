# The embedded API (Qj...): parameter structures, library contexts and FPE
# objects, protect and access, identity and key numbers, test hooks.
list(APPEND QBR_CORE_SOURCES
  c/src/qjapi/qj_params_defaults.cpp
  c/src/qjapi/qj_object_check.cpp
  c/src/qjapi/qj_validate.cpp
  c/src/qjapi/qj_format_text.cpp
  c/src/qjapi/qj_libctx_api.cpp
  c/src/qjapi/qj_fpe_api.cpp
  c/src/qjapi/qj_protect_access.cpp
  c/src/qjapi/qj_aes.cpp
  c/src/qjapi/qj_identity_keys.cpp
  c/src/qjapi/qj_error_details.cpp
  c/src/qjapi/qj_test_hooks.cpp
  c/src/qjapi/qj_random.cpp
)
