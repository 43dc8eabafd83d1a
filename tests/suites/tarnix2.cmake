# The version-2 secure file: files written by our writer read back by our
# reader (alone and as a child of the generic reader), the reader's edge
# cases over files built from their parts, the parameter rows as a table,
# and the headers and content against an independent model
# (tests/tools/tarnix2_model.py, Python's xml.etree) and the openssl
# command line.  The recipient's key comes from the local test transport
# (the generator's files of the localtest.ksinfo fixture).
qbr_add_test(tarnix2_roundtrip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_roundtrip_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_params_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_memory_test.cpp)
target_compile_definitions(tarnix2_roundtrip_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
target_include_directories(tarnix2_roundtrip_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_TARNIX2_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnix2_fixture.cmake)
file(WRITE ${QBR_TARNIX2_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix2_roundtrip_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${tarnix2_roundtrip_test_EXECUTABLE} localtest_ksinfo)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_TARNIX2_FIXTURE_FILE})
# The model's own checks: the example header line for line, nesting,
# escapes and what xml.etree reads.
qbr_add_model_check(tarnix2_model
  COMMAND python3 -B ${CMAKE_CURRENT_LIST_DIR}/../tools/tarnix2_model.py --self-test)
