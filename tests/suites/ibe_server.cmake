# Services for an application that acts for a key server: the key portion of
# derived IBE key data, the encrypted-key districts of a transport, and the
# XML key-and-certificate request relayed to the loopback key server of
# tests/keyserver.  Paths from this list's own directory.
qbr_add_test(ibe_key_portion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_key_portion_test.cpp)
qbr_add_test(encrypted_key_districts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/encrypted_key_districts_test.cpp)
qbr_add_test(ibe_server_download_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_server_download_test.cpp)
qbr_add_test(ibe_key_portion_roundtrip_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_key_portion_roundtrip_test.cpp)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
# The golden key portions are what `openssl asn1parse -genconf` makes of
# their configurations.
qbr_add_model_check(ibe_key_portion_goldens
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/make_key_portion_goldens.py --check)

# Against the loopback key server of tests/keyserver (its fixture and
# settings come from https.cmake).
qbr_add_test(ibe_server_download_loopback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_server_download_loopback_test.cpp)
target_compile_definitions(ibe_server_download_loopback_test PRIVATE
  QBR_KEYSERVER_DIR="${QBR_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${QBR_KEYSERVER_CTL}")
target_include_directories(ibe_server_download_loopback_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_IBE_SERVER_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/ibe_server_fixture.cmake)
file(WRITE ${QBR_IBE_SERVER_FIXTURE_FILE} "
foreach(test_name IN LISTS ${ibe_server_download_loopback_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.IbeServerLoopback\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED keyserver)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_IBE_SERVER_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${ibe_server_download_loopback_test_EXECUTABLE} keyserver)
