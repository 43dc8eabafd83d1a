# Recipient-info objects, lists and the recipient-info block: one recipient
# info per identity-based scheme written, read and unwrapped; lists, blocks
# under a secret value, bounds and allocation failures.  Paths from this
# list's own directory.
qbr_add_test(pkcs7_recipinfo_objects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_recipinfo_objects_test.cpp)
qbr_add_test(pkcs7_recipinfo_lists_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_recipinfo_lists_test.cpp)
qbr_add_test(pkcs7_recipinfo_keyserver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_recipinfo_keyserver_test.cpp)
target_compile_definitions(pkcs7_recipinfo_keyserver_test PRIVATE
  QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
qbr_add_test(ibe_pubkey_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_pubkey_test.cpp)
target_compile_definitions(ibe_pubkey_test PRIVATE
  QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
qbr_add_test(pkcs7_enveloped_idlist_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_idlist_test.cpp)
qbr_add_test(pkcs7_enveloped_fromid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pkcs7_enveloped_fromid_test.cpp)
# Its shards wait for the generator's files rather than make their own.
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${pkcs7_recipinfo_keyserver_test_EXECUTABLE} localtest_ksinfo)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${ibe_pubkey_test_EXECUTABLE} localtest_ksinfo)
qbr_add_test(keyproto_ibe_idpublic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyproto_ibe_idpublic_test.cpp)
