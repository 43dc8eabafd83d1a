# SignedData signers named by their identity: the key store's signing
# entries and the key server's certificate for a new key pair; the district
# of a certificate's signer.  Against the loopback key server of
# tests/keyserver (its fixture and settings come from https.cmake).  Paths
# from this list's own directory.
qbr_add_test(signid_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_loopback_test.cpp)
target_compile_definitions(signid_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
qbr_add_test(distcert_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/distcert_loopback_test.cpp)
target_compile_definitions(distcert_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SIGNID_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_fixture.cmake)
file(WRITE ${QBR_SIGNID_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.(SignIdLoopback|DistrictFromCert)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_loopback_test_EXECUTABLE} keyserver)
# a secure file signed by a sender named by its identity
qbr_add_test(tarnix_senderid_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_senderid_loopback_test.cpp)
target_compile_definitions(tarnix_senderid_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
file(APPEND ${QBR_SIGNID_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix_senderid_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.TarnixSenderId\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
# every allocation of the signer's key and certificate failing in turn
qbr_add_test(signid_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_memory_test.cpp)
target_compile_definitions(signid_memory_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
file(APPEND ${QBR_SIGNID_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_memory_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SignIdMemoryLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
# eight signers by identity at once on one store (threads label: also under
# ThreadSanitizer)
qbr_add_test(signid_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_threads_test.cpp)
target_compile_definitions(signid_threads_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
# (a file of its own: the executable's test list is read after the one above)
set(QBR_SIGNID_THREADS_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_threads_fixture.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_THREADS_FIXTURE_FILE})
file(WRITE ${QBR_SIGNID_THREADS_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_threads_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SignIdThreadsLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_threads_test_EXECUTABLE} keyserver)
# a version-2 secure file signed by a sender named by its identity, read
# back and verified
qbr_add_test(tarnix2_senderid_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix2_senderid_loopback_test.cpp)
target_compile_definitions(tarnix2_senderid_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
file(APPEND ${QBR_SIGNID_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix2_senderid_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.Tarnix2SenderId\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
# messages signed by identity on the loopback server read back by our verifier
# (a fixture file of its own, read after this executable's test list)
qbr_add_test(signid_verify_loopback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_verify_loopback_test.cpp)
target_compile_definitions(signid_verify_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SIGNID_VERIFY_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_verify_fixture.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_VERIFY_FIXTURE_FILE})
file(WRITE ${QBR_SIGNID_VERIFY_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_verify_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SignIdVerifyLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_verify_loopback_test_EXECUTABLE} keyserver)
# messages signed by identity through the local test transport (offline)
# read back by our verifier
qbr_add_test(signid_verify_offline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_verify_offline_test.cpp)
# the signing-case table (tests/data/signid/signing_cases.txt): stored pairs,
# their age by the client policy, refusals; over the loopback key server and
# offline (a fixture file of its own, read after this executable's test list)
qbr_add_test(signid_cases_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_cases_test.cpp)
target_compile_definitions(signid_cases_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SIGNID_CASES_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_cases_fixture.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_CASES_FIXTURE_FILE})
file(WRITE ${QBR_SIGNID_CASES_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_cases_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SignIdCasesLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_cases_test_EXECUTABLE} keyserver)
# IBE private keys from the key server, alone and with a signing
# certificate: the loopback server's model-derived keys and the local test
# transport (a fixture file of its own, read after this executable's list)
qbr_add_test(signid_ibekey_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/signid_ibekey_test.cpp)
target_compile_definitions(signid_ibekey_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
set(QBR_SIGNID_IBEKEY_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_ibekey_fixture.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_IBEKEY_FIXTURE_FILE})
file(WRITE ${QBR_SIGNID_IBEKEY_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_ibekey_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.SignIdIBEKeyLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_ibekey_test_EXECUTABLE} keyserver)
# The offline cases read the generator's files of the localtest.ksinfo
# fixture (localtest.cmake) instead of making their own in each process.
target_compile_definitions(signid_cases_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
target_compile_definitions(signid_verify_offline_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
set(QBR_SIGNID_OFFLINE_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/signid_offline_fixture.cmake)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_SIGNID_OFFLINE_FIXTURE_FILE})
file(WRITE ${QBR_SIGNID_OFFLINE_FIXTURE_FILE} "
foreach(test_name IN LISTS ${signid_cases_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.(SignIdCasesOffline|SignIdIBEKeyOffline|SignIdVerifyOffline)\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${signid_cases_test_EXECUTABLE} localtest_ksinfo)
