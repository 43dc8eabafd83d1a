# Secure-file readers: the line splitter, the version-1 reader, the generic
# reader over several readers.  Paths from this list's own directory.
qbr_add_test(tarnix_line_splitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_line_splitter_test.cpp)
