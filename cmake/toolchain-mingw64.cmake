# Cross-build for 64-bit Windows with MinGW-w64 (Debian's POSIX-threads
# flavour of the cross compilers).  Test programs run under wine through
# scripts/win/wine-run.sh.
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#     -DOPENSSL_ROOT_DIR=$(scripts/win/build-openssl-mingw.sh)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QBR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QBR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QBR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QBR_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QBR_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QBR_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Only the cross sysroot and the OpenSSL prefix hold Windows libraries and
# headers; programs (python, openssl) are still the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${QBR_MINGW_PREFIX})
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)

get_filename_component(_qbr_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_qbr_root}/scripts/win/wine-run.sh)
