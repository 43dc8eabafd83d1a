# The Lumo AES calls (c/src/aes), offline over the local test key server's
# files.  Paths from this list's own directory.
qbr_add_test(lumo_aes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_aes_test.cpp)
target_compile_definitions(lumo_aes_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(lumo_aes_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_LUMO_AES_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_aes_fixture.cmake)
file(WRITE ${QBR_LUMO_AES_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_aes_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoAes[A-Za-z]*\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_AES_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_aes_test_EXECUTABLE} localtest_ksinfo)

# The Lumo AES calls and the embedded API's AES objects against the
# loopback HTTPS key server of tests/keyserver (its fixture and settings
# come from https.cmake).
qbr_add_test(lumo_aes_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_aes_loopback_test.cpp)
target_compile_definitions(lumo_aes_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_LUMO_AES_LOOPBACK_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_aes_loopback_fixture.cmake)
file(WRITE ${QBR_LUMO_AES_LOOPBACK_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_aes_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoAesLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_AES_LOOPBACK_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_aes_loopback_test_EXECUTABLE} keyserver)

# Eight threads, each with its own AES objects, beside one-call calls on
# one context (also run under ThreadSanitizer with the threads label).
qbr_add_test(lumo_aes_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_aes_threads_test.cpp)
target_compile_definitions(lumo_aes_threads_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(lumo_aes_threads_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_aes_threads_test_EXECUTABLE} localtest_ksinfo)
set(QBR_LUMO_AES_THREADS_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_aes_threads_fixture.cmake)
file(WRITE ${QBR_LUMO_AES_THREADS_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_aes_threads_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_AES_THREADS_FIXTURE_FILE})
