# Secure files written by our writer and read back by our reader, and a
# file of 2^32 + 16 bytes streamed through both (its own executable, so
# that its case can carry the label model: the sanitizer stage of
# scripts/test.sh leaves label model out, and this case takes minutes
# there).  Paths from this list's own directory.
qbr_add_test(tarnix_roundtrip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_roundtrip_test.cpp)
set(QBR_TARNIX_LARGE_FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnix_large_labels.cmake)
file(WRITE ${QBR_TARNIX_LARGE_FILE} "
foreach(test_name IN LISTS ${tarnix_roundtrip_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.TarnixLargeFile\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES LABELS \"unit;model\" TIMEOUT 1800)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_TARNIX_LARGE_FILE})
