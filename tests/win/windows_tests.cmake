# Tests of the Windows build only (included by tests/CMakeLists.txt when
# WIN32).  Programs run under wine through the toolchain's emulator.

# The Windows providers, through their tables.
qbr_add_test(win32_providers_test GROUP win32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/win32_providers_test.cpp)
# The Windows file provider.
qbr_add_test(file_win32_test GROUP win32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_win32_test.cpp)

# quiblumojava.dll imports from Windows itself only, with ADVAPI32 ahead of
# CRYPT32, and exports the public API less the names left out on Windows.
find_program(QBR_MINGW_OBJDUMP NAMES ${QBR_MINGW_PREFIX}-objdump REQUIRED)
add_test(NAME dll_pe_tables
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QBR_MINGW_OBJDUMP} -DLIBRARY=$<TARGET_FILE:quiblumojava>
          -DLEFT_OUT=${CMAKE_CURRENT_LIST_DIR}/left_out_exports.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_pe_tables.cmake)
set_tests_properties(dll_pe_tables PROPERTIES LABELS unit)
