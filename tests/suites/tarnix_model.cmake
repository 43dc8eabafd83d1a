# Independent model of the bytes around the envelope of the version-1
# secure file and the secure mail (tests/tools/tarnix_model.py): its
# self-test holds it to hand-made files, mails, descriptors, line geometry
# and encode sizes (tests/data/tarnix_layout/), to `openssl base64` and to
# a streaming line encoder of its own.
qbr_add_model_check(tarnix_model
  COMMAND python3 -B ${CMAKE_CURRENT_LIST_DIR}/../tools/tarnix_model.py --self-test)

# Files and mails written through the C API against the model's framing
# and the openssl command line (cms, base64), with content keys recovered
# by tests/tools/recipinfo_model.py.
qbr_add_test(tarnix_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_layout_test.cpp)

# Eight threads writing and reading their own files and mails through one
# library context, key store and IBE cache.
qbr_add_test(tarnix_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_threads_test.cpp)

# The signers are certified by the local test district's CA: the
# generator's files are the fixture's (made once per test run).
foreach(suite IN ITEMS tarnix_layout_test tarnix_threads_test)
  target_compile_definitions(${suite} PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
  target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
endforeach()
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${tarnix_layout_test_EXECUTABLE} localtest_ksinfo)
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${tarnix_threads_test_EXECUTABLE} localtest_ksinfo)
set(QBR_TARNIX_MODEL_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/tarnix_model_fixture.cmake)
file(WRITE ${QBR_TARNIX_MODEL_FIXTURE_FILE} "
foreach(test_name IN LISTS ${tarnix_layout_test_EXECUTABLE}_TESTS ${tarnix_threads_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_TARNIX_MODEL_FIXTURE_FILE})
