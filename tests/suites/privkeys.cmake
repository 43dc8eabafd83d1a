# IBE private keys of identities from the key store or the local test
# transport (the generator's files of the localtest.ksinfo fixture, or
# made by the test).
qbr_add_test(privkeys_test GROUP ibe SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/privkeys_test.cpp)
target_compile_definitions(privkeys_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${privkeys_test_EXECUTABLE} localtest_ksinfo)
