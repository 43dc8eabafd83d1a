# The local test transport: the reader of its information files (a case
# table of small files under tests/data/localtest), its downloads over the
# files tools/make-ksinfo writes, and the transport shared by threads.
qbr_add_test(localtest_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_reader_test.cpp)
