# The Lumo secure-file calls (c/src/tarnix), offline over the local test key
# server's files.  The 256 MiB case and the allocation-failure walk carry
# the label model: the sanitizer stage of scripts/test.sh leaves it out.
# Paths from this list's own directory.
qbr_add_test(lumo_tarnix_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_tarnix_test.cpp)
# Eight threads on one context (ThreadSanitizer runs the threads label).
qbr_add_test(lumo_tarnix_threads_test LABEL threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_tarnix_threads_test.cpp)
foreach(suite IN ITEMS lumo_tarnix_test lumo_tarnix_threads_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
endforeach()
set(QBR_LUMO_TARNIX_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/lumo_tarnix_fixture.cmake)
file(WRITE ${QBR_LUMO_TARNIX_FIXTURE_FILE} "
foreach(test_name IN LISTS ${lumo_tarnix_test_EXECUTABLE}_TESTS ${lumo_tarnix_threads_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LumoTarnix[A-Za-z]*\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
  if(test_name MATCHES \"\\\\.LumoTarnix(Large|Memory)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES LABELS \"unit;model\")
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LUMO_TARNIX_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_tarnix_test_EXECUTABLE} localtest_ksinfo)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${lumo_tarnix_threads_test_EXECUTABLE} localtest_ksinfo)
