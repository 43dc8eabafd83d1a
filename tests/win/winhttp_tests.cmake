# The WinHTTP transport under wine against the loopback key server
# (included by tests/win/windows_tests.cmake).  The Linux side of ctest
# starts the server with certificates that name a CRL distribution point
# (tests/win/winhttp_pki.py, one set a run, made with the openssl command
# line), then trust_test_ca puts its test CA into the prefix's Root store;
# one server serves the whole executable.
set(QBR_WINHTTP_KEYSERVER_DIR ${CMAKE_BINARY_DIR}/winhttp-keyserver)

qbr_add_test(winhttp_transport_test GROUP winhttp SOURCES ${CMAKE_CURRENT_LIST_DIR}/winhttp_transport_test.cpp)
# Read by the Windows program: the directory through wine's drive Z:.
target_compile_definitions(winhttp_transport_test PRIVATE
  QBR_KEYSERVER_DIR="Z:${QBR_WINHTTP_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${CMAKE_CURRENT_LIST_DIR}/winhttp_pki.py")

add_executable(trust_test_ca ${CMAKE_CURRENT_LIST_DIR}/trust_test_ca.cpp)
target_link_libraries(trust_test_ca PRIVATE crypt32)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME winhttp.server.start
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/winhttp_pki.py start ${QBR_WINHTTP_KEYSERVER_DIR})
add_test(NAME winhttp.server.stop
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/winhttp_pki.py stop ${QBR_WINHTTP_KEYSERVER_DIR})
add_test(NAME winhttp.trust_ca COMMAND trust_test_ca Z:${QBR_WINHTTP_KEYSERVER_DIR}/certs/ca.pem)
set_tests_properties(winhttp.server.start PROPERTIES FIXTURES_SETUP winhttp_server LABELS unit)
set_tests_properties(winhttp.server.stop PROPERTIES FIXTURES_CLEANUP winhttp_server LABELS unit)
set_tests_properties(winhttp.trust_ca PROPERTIES FIXTURES_SETUP winhttp_trust FIXTURES_REQUIRED winhttp_server
                     LABELS unit)
# trust_test_ca replacing a namesake: two CAs of one subject of their own
# (the loopback CA's namesakes stay untouched), made anew each run with the
# openssl command line, trusted in turn; the second must take the first's
# place in the registry, which the tool reads back in a new store.
set(QBR_TRUST_TOOL_DIR ${CMAKE_BINARY_DIR}/trust-tool-check)
add_test(NAME winhttp.trust_ca_replace.certs
  COMMAND sh -c "mkdir -p '${QBR_TRUST_TOOL_DIR}' && cd '${QBR_TRUST_TOOL_DIR}' && for n in first second; do \
    openssl req -x509 -newkey rsa:2048 -nodes -keyout $n.key -out $n.pem -days 2 -subj '/CN=Trust Tool Check CA' \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || exit 1; \
    done")
add_test(NAME winhttp.trust_ca_replace.first COMMAND trust_test_ca Z:${QBR_TRUST_TOOL_DIR}/first.pem)
add_test(NAME winhttp.trust_ca_replace.second COMMAND trust_test_ca Z:${QBR_TRUST_TOOL_DIR}/second.pem)
set_tests_properties(winhttp.trust_ca_replace.certs PROPERTIES FIXTURES_SETUP trust_tool_certs LABELS unit)
set_tests_properties(winhttp.trust_ca_replace.first PROPERTIES FIXTURES_SETUP trust_tool_first
                     FIXTURES_REQUIRED trust_tool_certs LABELS unit TIMEOUT 120)
set_tests_properties(winhttp.trust_ca_replace.second PROPERTIES FIXTURES_REQUIRED "trust_tool_certs;trust_tool_first"
                     LABELS unit TIMEOUT 120)
# Every run of trust_test_ca reads and rewrites the one trusted-roots store of
# the prefix: two at once can lose one's change (seen: the replacement left
# both namesakes when winhttp.trust_ca ran beside it), so they take turns.
set_tests_properties(winhttp.trust_ca winhttp.trust_ca_replace.first winhttp.trust_ca_replace.second
                     PROPERTIES RESOURCE_LOCK wine_trusted_roots)
# One run of the executable (its cases share the server).
if(QBR_TEST_SHARD_FILES GREATER 0)
  add_test(NAME qbr_winhttp_tests.shard0of1 COMMAND qbr_winhttp_tests --gtest_brief=1)
  set_tests_properties(qbr_winhttp_tests.shard0of1 PROPERTIES LABELS unit
                       FIXTURES_REQUIRED "winhttp_server;winhttp_trust")
else()
  # A test per case: each needs both fixtures (ctest reads this after the
  # discovered test lists).
  set(QBR_WINHTTP_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/winhttp_fixture.cmake)
  file(WRITE ${QBR_WINHTTP_FIXTURE_FILE} "
foreach(test_name IN LISTS ${winhttp_transport_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED \"winhttp_server;winhttp_trust\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_WINHTTP_FIXTURE_FILE})
endif()

# The WinINet transport in the same executable, against the same server.
qbr_add_test(wininet_transport_test GROUP winhttp SOURCES ${CMAKE_CURRENT_LIST_DIR}/wininet_transport_test.cpp)
target_compile_definitions(wininet_transport_test PRIVATE
  QBR_KEYSERVER_DIR="Z:${QBR_WINHTTP_KEYSERVER_DIR}" QBR_KEYSERVER_CTL="${CMAKE_CURRENT_LIST_DIR}/winhttp_pki.py")
# wininet.h: kept out of unity batches, whose other files may include winhttp.h.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/wininet_transport_test.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(${wininet_transport_test_EXECUTABLE} PRIVATE wininet)
