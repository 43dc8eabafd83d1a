# The symmetric key of an identity: key store, ages by the client policy,
# key server (scripted, then the loopback key server of tests/keyserver).
# Paths from this list's own directory.
qbr_add_test(symkey_protocol_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/symkey_protocol_test.cpp)

# Against the loopback key server of tests/keyserver (its fixture and
# settings come from https.cmake).
qbr_add_test(symkey_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/symkey_loopback_test.cpp)
target_compile_definitions(symkey_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
# The asynchronous (browser-activated) downloads against the same server.
qbr_add_test(async_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/async_download_test.cpp)
target_compile_definitions(async_download_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SYMKEY_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/symkey_fixture.cmake)
file(WRITE ${QBR_SYMKEY_FIXTURE_FILE} "
foreach(test_name IN LISTS ${symkey_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.(SymKeyLoopback|IbseLoopback|FpeIdentityLoopback|AsyncDownload)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SYMKEY_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${symkey_loopback_test_EXECUTABLE} keyserver)

# Identity-bound symmetric encryption against the loopback key server.
qbr_add_test(ibse_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibse_loopback_test.cpp)
target_compile_definitions(ibse_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")

# The FPE object's inits from identities against the loopback key server.
qbr_add_test(fpe_identity_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_identity_loopback_test.cpp)
target_compile_definitions(fpe_identity_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")

# From 8 threads against the loopback key server (also run under
# ThreadSanitizer with the threads label).
qbr_add_test(symkey_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/symkey_threads_test.cpp)
target_compile_definitions(symkey_threads_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SYMKEY_THREADS_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/symkey_threads_fixture.cmake)
file(WRITE ${QBR_SYMKEY_THREADS_FIXTURE_FILE} "
foreach(test_name IN LISTS ${symkey_threads_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SymKeyThreadsLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SYMKEY_THREADS_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${symkey_threads_test_EXECUTABLE} keyserver)
