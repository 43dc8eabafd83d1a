# PKCS #7 messages: the object and its drivers, Data and DigestedData, the
# generic reader, the shared parameters, recipient-info identities, and
# readers and writers of one library context on several threads.  Paths from
# this list's own directory.
qbr_add_test(pkcs7_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_data_test.cpp)
qbr_add_test(pkcs7_digested_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_digested_test.cpp)
qbr_add_test(pkcs7_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_status_test.cpp)
qbr_add_test(pkcs7_recipinfo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_recipinfo_test.cpp)
qbr_add_test(pkcs7_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_threads_test.cpp)
qbr_add_test(pkcs7_encrypted_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_encrypted_test.cpp)
# EncryptedData under identities' keys from the local test transport (the
# generator's files of the localtest.ksinfo fixture, or made by the test).
qbr_add_test(pkcs7_encrypted_id_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_encrypted_id_test.cpp)
target_compile_definitions(pkcs7_encrypted_id_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
qbr_add_test(pkcs7_encrypted_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_encrypted_memory_test.cpp)
target_compile_definitions(pkcs7_encrypted_memory_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
# Every shard of the executable waits for the fixture: one that started
# first would make the files again (seconds of DSA parameters) or read the
# directory while the fixture rewrites it.
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${pkcs7_encrypted_id_test_EXECUTABLE} localtest_ksinfo)
qbr_add_test(pkcs7_envelope_id_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_envelope_id_memory_test.cpp)
target_compile_definitions(pkcs7_envelope_id_memory_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
