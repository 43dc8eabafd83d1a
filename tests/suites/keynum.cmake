# The FPE object's key numbers against the loopback key server of
# tests/keyserver (its fixture and settings come from https.cmake).
# Paths from this list's own directory.
if(NOT DEFINED QBR_KEYSERVER_DIR)
  set(QBR_KEYSERVER_DIR ${CMAKE_BINARY_DIR}/keyserver)
  set(QBR_KEYSERVER_CTL ${CMAKE_CURRENT_LIST_DIR}/../keyserver/keyserver_ctl.py)
endif()
qbr_add_test(fpe_keyswitch_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_keyswitch_loopback_test.cpp)
target_compile_definitions(fpe_keyswitch_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_KEYNUM_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/keynum_fixture.cmake)
file(WRITE ${QBR_KEYNUM_FIXTURE_FILE} "
foreach(test_name IN LISTS ${fpe_keyswitch_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.(FpeKeySwitchLoopback|SymKeyDelegatedLoopback)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_KEYNUM_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${fpe_keyswitch_loopback_test_EXECUTABLE} keyserver)

# The delegated-secret transport's symmetric-key download against the same
# server.
qbr_add_test(symkey_delegated_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/symkey_delegated_loopback_test.cpp)
target_compile_definitions(symkey_delegated_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")

# The key-server address check of every key request.
qbr_add_test(server_address_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/server_address_test.cpp)
