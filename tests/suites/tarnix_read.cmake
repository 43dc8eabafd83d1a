# Secure-file readers: the line splitter, the version-1 reader, the generic
# reader over several readers.  Paths from this list's own directory.
qbr_add_test(tarnix_line_splitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_line_splitter_test.cpp)
# The version-1 reader over files built from their parts, keys from the
# local test transport (the generator's files of the localtest.ksinfo
# fixture, or made by the test).
qbr_add_test(tarnix_read_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_read_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_generic_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_read_memory_test.cpp)
target_compile_definitions(tarnix_read_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
target_compile_definitions(tarnix_read_test PRIVATE QBR_LOCALTEST_KSINFO_KEYS_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo-keys")
# The generator's files come from the localtest.ksinfo fixture
# (tests/suites/localtest.cmake), made once per test run.
set(QBR_TARNIX_READ_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnix_read_fixture.cmake)
file(WRITE ${QBR_TARNIX_READ_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix_read_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.(TarnixRead|KeyKinds/TarnixSigner|TarnixReadRefusals|TarnixGeneric)\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${tarnix_read_test_EXECUTABLE} localtest_ksinfo)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_TARNIX_READ_FIXTURE_FILE})
# The PDF writer and reader: templates by tests/tools/tarnix_pdf_model.py,
# outputs checked by qpdf, pdfinfo, pdfdetach and the model.
qbr_add_test(tarnix_pdf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_pdf_test.cpp)
# The parameters of PDF writers and readers, answered by their inner objects.
qbr_add_test(tarnix_pdf_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_pdf_params_test.cpp)
# The PDF writer with each allocation failing in turn.
qbr_add_test(tarnix_pdf_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_pdf_memory_test.cpp)
set(QBR_TARNIX_PDF_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnix_pdf_fixture.cmake)
file(WRITE ${QBR_TARNIX_PDF_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix_read_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.TarnixPdf\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_TARNIX_PDF_FIXTURE_FILE})
