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
