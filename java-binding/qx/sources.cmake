# The C++ classes of the QX namespace over the Lumo API.
list(APPEND QBR_CORE_SOURCES
  java-binding/qx/qx_aes.cpp
  java-binding/qx/qx_data.cpp
  java-binding/qx/qx_exception.cpp
  java-binding/qx/qx_fpe.cpp
  java-binding/qx/qx_libctx.cpp
  java-binding/qx/qx_libctx_aes.cpp
  java-binding/qx/qx_libctx_fpe.cpp
  java-binding/qx/qx_libctx_tarnix.cpp
  java-binding/qx/qx_libctx_utils.cpp
  java-binding/qx/qx_lumo_calls.cpp
  java-binding/qx/qx_version.cpp
)
