# The Lumo API (c/src).
# ---- library context, per-call authentication, client identifier (begin)
list(APPEND QBR_CORE_SOURCES
  c/src/libctx.cpp
  c/src/libctx_memory.cpp
  c/src/libctx_password.cpp
  c/src/libctx_seams.cpp
  c/src/libctx_seed.cpp
  c/src/libctx_support.cpp
  c/src/auth.cpp
  c/src/auth_transport.cpp
  c/src/clientid.cpp
)
# What the library context takes from its platform (the Windows form,
# libctx_platform_win32.cpp, is added by qbr-core/providers/win32/windows.cmake).
list(APPEND QBR_CORE_SOURCES c/src/platform/libctx_platform_posix.cpp)
# ---- library context, per-call authentication, client identifier (end)
