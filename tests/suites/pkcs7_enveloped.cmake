# EnvelopedData: the writer and reader, their parameters, interop with the
# openssl command line, and several threads enveloping and opening through
# one library context.  Paths from this list's own directory.
qbr_add_test(pkcs7_enveloped_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_test.cpp)
qbr_add_test(pkcs7_enveloped_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_threads_test.cpp)
qbr_add_test(pkcs7_enveloped_keyserver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_keyserver_test.cpp)
target_compile_definitions(pkcs7_enveloped_keyserver_test PRIVATE
  QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
# Its shards wait for the generator's files rather than make their own.
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${pkcs7_enveloped_keyserver_test_EXECUTABLE} localtest_ksinfo)
qbr_add_test(pkcs7_enveloped_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_memory_test.cpp)
