# DER primitives, the own ASN.1 types, the coder protocol and the coders.
# Paths from this list's own directory.
# -- primitives and key-derivation keys
qbr_add_test(der_primitives_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/der_primitives_test.cpp)
qbr_add_test(kdf_keys_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/kdf_keys_test.cpp)
# libFuzzer entry for the tag decoder and the element reader: only with clang,
# configured with -DQBR_FUZZ=ON -DQBR_SANITIZE=address,undefined,fuzzer-no-link.
if(QBR_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(der_primitives_fuzz ${CMAKE_CURRENT_LIST_DIR}/../unit/der_primitives_fuzz.cpp)
  target_link_libraries(der_primitives_fuzz PRIVATE qbr_test_support)
  target_link_options(der_primitives_fuzz PRIVATE -fsanitize=fuzzer)
endif()
# -- own ASN.1 types and templates
qbr_add_test(asn1_types_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/asn1_types_test.cpp)
# -- coder protocol, lists, digest and HMAC coders
qbr_add_test(der_coder_protocol_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/der_coder_protocol_test.cpp)
qbr_add_test(digest_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/digest_coders_test.cpp)
qbr_add_test(der_all_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/der_all_coders_test.cpp)
# -- block-cipher coders
qbr_add_test(block_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/block_coders_test.cpp)
