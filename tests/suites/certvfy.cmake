# Certificate verification: the verification context and the default
# verifier over chains made by `openssl ca`.  Paths from this list's own
# directory.
qbr_add_test(certvfy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/certvfy_test.cpp)
qbr_add_test(certvfy_signed_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/certvfy_signed_test.cpp)
qbr_add_test(certvfy_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/certvfy_threads_test.cpp)
qbr_add_test(p10_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/p10_test.cpp)
qbr_add_test(certvfy_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/certvfy_memory_test.cpp)
# RSA certificates: a pool member passed over, an RSA-signed certificate 550
qbr_add_test(certvfy_rsa_pool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/certvfy_rsa_pool_test.cpp)
# every allocation of the PKCS#10 request builder failing in turn
qbr_add_test(p10_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/p10_memory_test.cpp)
