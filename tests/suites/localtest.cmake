# The local test transport: the reader of its information files (a case
# table of small files under tests/data/localtest), its downloads over the
# files tools/make-ksinfo writes, and the transport shared by threads.
qbr_add_test(localtest_reader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_reader_test.cpp)
qbr_add_test(localtest_transport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_transport_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../unit/district_cache_entries_test.cpp)
qbr_add_test(localtest_cert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_cert_test.cpp)
qbr_add_test(localtest_threads_test LABEL threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_threads_test.cpp)

# The generator's files are made once per test run (making DSA parameters
# takes seconds), with the master keys of tests/data/localtest/master_keys.txt;
# a test run by hand without them makes its own.  A second directory holds
# the BBX sets of the sizes 7680 and 15360 as well (-x): they take seconds
# more to make, and every district filled from the IETF text loads every
# set, so only the tests of those sizes read it.
set(QBR_LOCALTEST_KSINFO_DIR ${CMAKE_BINARY_DIR}/localtest-ksinfo)
# The keys behind its items (-K): the generator's signing key and authority
# certificate, for the tests that sign with them.
set(QBR_LOCALTEST_KSINFO_KEYS_DIR ${CMAKE_BINARY_DIR}/localtest-ksinfo-keys)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../data/localtest/master_keys.txt qbr_localtest_keys REGEX "^[0-9]+ [0-9a-fA-F]+$")
set(qbr_localtest_key_args)
foreach(line IN LISTS qbr_localtest_keys)
  string(REPLACE " " "=" pair "${line}")
  list(APPEND qbr_localtest_key_args -k ${pair})
endforeach()
add_test(NAME localtest.ksinfo
  COMMAND sh -c "keys=\"$1\" && shift && rm -rf \"$0\" \"$keys\" && exec sh \"$@\" -o \"$0\" -K \"$keys\" >/dev/null"
          ${QBR_LOCALTEST_KSINFO_DIR} ${QBR_LOCALTEST_KSINFO_KEYS_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/../../tools/make-ksinfo ${qbr_localtest_key_args})
set_tests_properties(localtest.ksinfo PROPERTIES FIXTURES_SETUP localtest_ksinfo LABELS "unit;threads")
set(QBR_LOCALTEST_KSINFO_LARGE_DIR ${CMAKE_BINARY_DIR}/localtest-ksinfo-large)
add_test(NAME localtest.ksinfo_large
  COMMAND sh -c "rm -rf \"$0\" && exec sh \"$@\" -o \"$0\" >/dev/null"
          ${QBR_LOCALTEST_KSINFO_LARGE_DIR} ${CMAKE_CURRENT_LIST_DIR}/../../tools/make-ksinfo -x ${qbr_localtest_key_args})
set_tests_properties(localtest.ksinfo_large PROPERTIES FIXTURES_SETUP localtest_ksinfo_large LABELS unit)
set(QBR_LOCALTEST_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/localtest_fixture.cmake)
file(WRITE ${QBR_LOCALTEST_FIXTURE_FILE} "")
foreach(suite IN ITEMS localtest_transport_test localtest_threads_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}"
                             QBR_LOCALTEST_KSINFO_LARGE_DIR="${QBR_LOCALTEST_KSINFO_LARGE_DIR}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
  file(APPEND ${QBR_LOCALTEST_FIXTURE_FILE} "
foreach(test_name IN LISTS ${${suite}_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.LocalTest(Transport|Keys|Threads|CacheEntries|Cert)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
  if(test_name MATCHES \"\\\\.LocalTestTransport\\\\.BbxLarge\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED \"localtest_ksinfo;localtest_ksinfo_large\")
  endif()
endforeach()
")
  set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${${suite}_EXECUTABLE} localtest_ksinfo)
  if(suite STREQUAL localtest_transport_test)
    set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${${suite}_EXECUTABLE} localtest_ksinfo_large)
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_LOCALTEST_FIXTURE_FILE})

# The offline demo: FPE protection with keys from the local test transport
# and the file store under a temporary HOME, checked against openssl.
# (qbr-localtest-demo is built beside qbr-demo, in the top-level CMakeLists.txt.)
if(TARGET qbr-localtest-demo)
  add_test(NAME localtest.demo
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../unit/localtest_demo_check.py $<TARGET_FILE:qbr-localtest-demo>
            ${QBR_LOCALTEST_KSINFO_DIR} ${CMAKE_CURRENT_LIST_DIR}/../data/localtest/master_keys.txt)
  set_tests_properties(localtest.demo PROPERTIES FIXTURES_REQUIRED localtest_ksinfo LABELS unit)
endif()
