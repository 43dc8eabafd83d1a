# Key requests to a district's key server: authentication tokens, the
# request document and form body, the answer reader, the common name of a
# certificate and the exchange.  Paths from this list's own directory.
qbr_add_test(auth_token_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/auth_token_test.cpp)
qbr_add_test(keyrequest_document_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_document_test.cpp)
qbr_add_test(keyrequest_answer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_answer_test.cpp)
qbr_add_test(keyrequest_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_exchange_test.cpp)

# The exchange over the HTTPS engine against the loopback key server of
# tests/keyserver (its fixture and settings come from https.cmake).
qbr_add_test(keyrequest_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_loopback_test.cpp)
target_compile_definitions(keyrequest_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
target_include_directories(keyrequest_loopback_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_KEYREQUEST_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/keyrequest_fixture.cmake)
file(WRITE ${QBR_KEYREQUEST_FIXTURE_FILE} "
foreach(test_name IN LISTS ${keyrequest_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.KeyRequestLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_KEYREQUEST_FIXTURE_FILE})

# Sharded runs (the sanitizer builds): every shard of these executables
# may hold a case that talks to the key server.
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${keyrequest_loopback_test_EXECUTABLE} keyserver)

# The loopback key server's own token check and default answer, from outside:
# requests written in Python against the running server.
add_test(NAME keyserver.token_check
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../unit/keyserver_token_check.py ${QBR_KEYSERVER_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/../keyserver/secrets.txt)
set_tests_properties(keyserver.token_check PROPERTIES FIXTURES_REQUIRED keyserver LABELS "unit;keyserver")
