# The Lumo secure-file calls: files encrypted for e-mail recipients and
# read back with their signature checked, and the recipient listing.
list(APPEND QBR_CORE_SOURCES
  c/src/tarnix/tarnix_support.cpp
  c/src/tarnix/tarnix_identity.cpp
  c/src/tarnix/tarnix_create.cpp
  c/src/tarnix/tarnix_read.cpp
  c/src/tarnix/tarnix_verify.cpp
  c/src/tarnix/tarnix_list.cpp
)
# The output file straight over POSIX calls (the Windows form,
# tarnix_output_win32.cpp, is added by qbr-core/providers/win32/windows.cmake).
list(APPEND QBR_CORE_SOURCES c/src/tarnix/tarnix_output_posix.cpp)
