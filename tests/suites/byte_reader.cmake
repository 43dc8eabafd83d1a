# The bounds-checked reader of outside bytes, the measuring builder and the
# DER elements written through it.  Paths from this list's own directory.
qbr_add_test(byte_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/byte_reader_test.cpp)
qbr_add_test(der_builder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/der_builder_test.cpp)
