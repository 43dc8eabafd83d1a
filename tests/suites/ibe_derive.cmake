# IBE master secrets and private-key derivation (the key-server side):
# known answers of the independent models, round trips through the IBE
# ciphers, the edge cases, secret hygiene and allocation failures; and
# derivation from several threads through shared master-secret objects.
qbr_add_test(ibe_derive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_derive_test.cpp)
qbr_add_test(ibe_derive_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_derive_threads_test.cpp)
# Keys derived by the local test transport in one library context, stored
# in a file store and used from a second context without a transport (the
# generator's files come from the localtest_ksinfo fixture).
qbr_add_test(ibe_offline_contexts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_offline_contexts_test.cpp)
target_compile_definitions(ibe_offline_contexts_test PRIVATE
  QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
target_include_directories(ibe_offline_contexts_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_IBE_OFFLINE_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/ibe_offline_fixture.cmake)
file(WRITE ${QBR_IBE_OFFLINE_FIXTURE_FILE} "
foreach(test_name IN LISTS ${ibe_offline_contexts_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.IbeOfflineContexts\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${ibe_offline_contexts_test_EXECUTABLE} localtest_ksinfo)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_IBE_OFFLINE_FIXTURE_FILE})
