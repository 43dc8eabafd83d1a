# The Lumo API's library context, per-call credentials and client
# identifier.  Paths from this list's own directory; the local test key
# server's files and the loopback key server come from localtest.cmake and
# https.cmake.
qbr_add_test(lumo_libctx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_libctx_test.cpp)
qbr_add_test(lumo_auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_auth_test.cpp)
qbr_add_test(lumo_clientid_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_clientid_test.cpp)
qbr_add_test(lumo_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_loopback_test.cpp)
foreach(suite IN ITEMS lumo_libctx_test lumo_auth_test lumo_clientid_test lumo_loopback_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}"
    QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
endforeach()
set(QBR_LUMO_LIBCTX_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_libctx_fixture.cmake)
file(WRITE ${QBR_LUMO_LIBCTX_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_libctx_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.Lumo[A-Za-z]*\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
  if(test_name MATCHES \"\\\\.LumoLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED \"localtest_ksinfo;keyserver\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_LIBCTX_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_libctx_test_EXECUTABLE} "localtest_ksinfo;keyserver")

# The time seed's committed cases are exactly what the independent model
# computes.
qbr_add_model_check(lumo_time_seed_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/time_seed_model.py --check
          ${CMAKE_CURRENT_LIST_DIR}/../data/lumo/time_seed.txt)
qbr_add_test(lumo_creation_steps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_creation_steps_test.cpp)
