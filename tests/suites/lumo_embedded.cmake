# The embedded API (c/src/qjapi): the checks of every entry point, FPE
# objects made through it over the local test transport, and threads.
qbr_add_test(lumo_embedded_checks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_embedded_checks_test.cpp)
qbr_add_test(lumo_embedded_fpe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_embedded_fpe_test.cpp)
qbr_add_test(lumo_embedded_threads_test LABEL threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_embedded_threads_test.cpp)
foreach(suite IN ITEMS lumo_embedded_checks_test lumo_embedded_fpe_test lumo_embedded_threads_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
endforeach()
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_embedded_checks_test_EXECUTABLE} localtest_ksinfo)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_embedded_threads_test_EXECUTABLE} localtest_ksinfo)
set(QBR_LUMO_EMBEDDED_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_embedded_fixture.cmake)
file(WRITE ${QBR_LUMO_EMBEDDED_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_embedded_checks_test_EXECUTABLE}_TESTS ${lumo_embedded_threads_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_EMBEDDED_FIXTURE_FILE})
# Allocation failure at every step of QjCreateFPE and QjCreateLibCtx.
qbr_add_test(lumo_embedded_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_embedded_memory_test.cpp)
target_compile_definitions(lumo_embedded_memory_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(lumo_embedded_memory_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_LUMO_EMBEDDED_MEMORY_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_embedded_memory_fixture.cmake)
file(WRITE ${QBR_LUMO_EMBEDDED_MEMORY_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_embedded_memory_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoEmbeddedMemory\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_EMBEDDED_MEMORY_FIXTURE_FILE})
