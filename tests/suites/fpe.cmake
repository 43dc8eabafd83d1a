# Format-preserving encryption: packers and ciphers.
# Paths from this list's own directory.
# -- packing interface, ranges packers
qbr_add_test(fpe_packing_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_packing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
qbr_add_test(fpe_ranges_packer_test LABEL threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_ranges_packer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
qbr_add_test(fpe_ranges_fastpath_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_ranges_fastpath_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_ranges_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/ranges_fastpath_rig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
qbr_add_test(fpe_ranges_long_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_ranges_long_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
# the ranges packer's known answers are what its independent model computes
qbr_add_model_check(fpe_ranges_pack_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/ranges_pack_model.py --check)
# the recorder of ranges_fastpath_table.txt (a tool, not a test)
add_executable(record_ranges_table
  ${CMAKE_CURRENT_LIST_DIR}/../tools/record_ranges_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/ranges_fastpath_rig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
target_link_libraries(record_ranges_table PRIVATE qbr_test_support)
# -- numbers, 32-bit string and date-time packers
# (labelled threads for the parallel-objects case)
qbr_add_test(fpe_numbers_packers_test LABEL threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_numbers_packers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
# -- character-set, specified-range and card-track packers
# (labelled threads for the parallel-objects case)
qbr_add_test(fpe_charset_packers_test LABEL threads SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_charset_packers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
# -- check order of the packing-scheme functions and FPE parameters
qbr_add_test(fpe_packer_entry_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_packer_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../toys/toy_fpe_cipher.cpp)
# -- FFX
qbr_add_test(ffx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ffx_test.cpp)
qbr_add_test(ffx_numbers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ffx_numbers_test.cpp)
qbr_add_test(ffx_fastpath_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ffx_fastpath_test.cpp)
qbr_add_test(ffx_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ffx_threads_test.cpp)
qbr_add_test(ffx_init_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ffx_init_test.cpp)
