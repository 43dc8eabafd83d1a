# The carrier utilities and the exported carrier and version-2 header names
# (zk_jkw2.h).  Paths from this list's own directory.
qbr_add_test(jkw2_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/jkw2_test.cpp)
if(NOT WIN32 AND NOT QBR_SANITIZE)
  # Each exported name is read-only data of the shared library holding its
  # text (nm -D, then the bytes read through ctypes).  Not in the sanitizer
  # builds: Python cannot load a library built for a sanitizer runtime it
  # does not carry, and the check is of the symbol table, not of memory.
  add_test(NAME jkw2_exported_names
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/check_exported_names.py $<TARGET_FILE:quiblumojava>
            ${CMAKE_CURRENT_LIST_DIR}/../data/jkw2/exported_names.tsv)
  set_tests_properties(jkw2_exported_names PROPERTIES LABELS unit)
endif()
if(WIN32)
  # The DLL exports each of them (the texts are checked on Linux).
  find_program(QBR_MINGW_OBJDUMP NAMES ${QBR_MINGW_PREFIX}-objdump REQUIRED)
  add_test(NAME jkw2_dll_names
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QBR_MINGW_OBJDUMP} -DLIBRARY=$<TARGET_FILE:quiblumojava>
            -DNAMES=${CMAKE_CURRENT_LIST_DIR}/../data/jkw2/exported_names.tsv
            -P ${CMAKE_CURRENT_LIST_DIR}/../win/check_dll_names.cmake)
  set_tests_properties(jkw2_dll_names PROPERTIES LABELS unit)
endif()
