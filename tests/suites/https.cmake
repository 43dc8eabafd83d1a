# The HTTPS engine over libcurl and its transports, against the loopback key
# server of tests/keyserver (started by the fixture below).
set(QBR_KEYSERVER_DIR ${CMAKE_BINARY_DIR}/keyserver)
set(QBR_KEYSERVER_CTL ${CMAKE_CURRENT_LIST_DIR}/../keyserver/keyserver_ctl.py)

qbr_add_test(https_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/https_engine_test.cpp)
qbr_add_test(https_transport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/https_transport_test.cpp)
qbr_add_test(https_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/https_threads_test.cpp)
foreach(suite IN ITEMS https_engine_test https_transport_test https_threads_test)
  target_compile_definitions(${suite} PRIVATE
    QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
endforeach()

# The key server: started before the first test that needs it, on ephemeral
# loopback ports written to ${QBR_KEYSERVER_DIR}/ports, stopped after the
# last; it also stops by itself after half an hour.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME keyserver.start
  COMMAND Python3::Interpreter ${QBR_KEYSERVER_CTL} start ${QBR_KEYSERVER_DIR})
add_test(NAME keyserver.stop
  COMMAND Python3::Interpreter ${QBR_KEYSERVER_CTL} stop ${QBR_KEYSERVER_DIR})
set_tests_properties(keyserver.start PROPERTIES FIXTURES_SETUP keyserver LABELS "unit;threads")
set_tests_properties(keyserver.stop PROPERTIES FIXTURES_CLEANUP keyserver LABELS "unit;threads")

# Every test case of the HTTPS suites (test names <executable>.Https...)
# needs the server: ctest reads this after the discovered test lists.
set(QBR_HTTPS_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/https_fixture.cmake)
file(WRITE ${QBR_HTTPS_FIXTURE_FILE} "
foreach(list_name IN ITEMS ${https_engine_test_EXECUTABLE}_TESTS ${https_threads_test_EXECUTABLE}_TESTS)
  foreach(test_name IN LISTS \${list_name})
    if(test_name MATCHES \"\\\\.Https[A-Za-z]*\\\\.\")
      set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
    endif()
  endforeach()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_HTTPS_FIXTURE_FILE})

# Sharded runs (the sanitizer builds): every shard of these executables
# may hold a case that talks to the key server.
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${https_engine_test_EXECUTABLE} keyserver)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${https_threads_test_EXECUTABLE} keyserver)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${https_transport_test_EXECUTABLE} keyserver)
