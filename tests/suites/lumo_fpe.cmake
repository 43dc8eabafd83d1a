# The Lumo FPE object and its protect and access calls (c/src/fpe), offline
# over the local test key server's files.  Paths from this list's own
# directory.
qbr_add_test(lumo_fpe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_test.cpp)
qbr_add_test(lumo_fpe_memstore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_memstore_test.cpp)
qbr_add_test(lumo_fpe_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_threads_test.cpp)
foreach(suite IN ITEMS lumo_fpe_test lumo_fpe_threads_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
endforeach()
set(QBR_LUMO_FPE_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_fpe_fixture.cmake)
file(WRITE ${QBR_LUMO_FPE_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_fpe_test_EXECUTABLE}_TESTS ${lumo_fpe_threads_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoFpe[A-Za-z]*\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_FPE_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_fpe_test_EXECUTABLE} localtest_ksinfo)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_fpe_threads_test_EXECUTABLE} localtest_ksinfo)

# The Lumo FPE paths against the loopback HTTPS key server of
# tests/keyserver (its fixture and settings come from https.cmake).
qbr_add_test(lumo_fpe_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_loopback_test.cpp)
target_compile_definitions(lumo_fpe_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
target_include_directories(lumo_fpe_loopback_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_LUMO_FPE_LOOPBACK_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_fpe_loopback_fixture.cmake)
file(WRITE ${QBR_LUMO_FPE_LOOPBACK_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_fpe_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoFpeLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_FPE_LOOPBACK_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_fpe_loopback_test_EXECUTABLE} keyserver)
# Eight threads on one context against the same server (also run under
# ThreadSanitizer with the threads label).
qbr_add_test(lumo_fpe_threads_loopback_test LABEL threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_threads_loopback_test.cpp)
target_compile_definitions(lumo_fpe_threads_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_LUMO_FPE_THREADS_LOOPBACK_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_fpe_threads_loopback_fixture.cmake)
file(WRITE ${QBR_LUMO_FPE_THREADS_LOOPBACK_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_fpe_threads_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoFpeThreadsLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_FPE_THREADS_LOOPBACK_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_fpe_threads_loopback_test_EXECUTABLE} keyserver)
