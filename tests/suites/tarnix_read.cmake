# Secure-file readers: the line splitter, the version-1 reader, the generic
# reader over several readers.  Paths from this list's own directory.
qbr_add_test(tarnix_line_splitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_line_splitter_test.cpp)
# The version-1 reader over files built from their parts, keys from the
# local test transport (the generator's files of the localtest.ksinfo
# fixture, or made by the test).
qbr_add_test(tarnix_read_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_read_test.cpp)
target_compile_definitions(tarnix_read_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
