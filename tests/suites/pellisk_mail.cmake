# The secure mail: its reader's armour, header and Base64 body.
qbr_add_test(pellisk_armour_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pellisk_armour_test.cpp)
qbr_add_test(pellisk_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pellisk_params_test.cpp)
# Mails written and read, keys from the local test transport (the
# generator's files of the localtest.ksinfo fixture, or made by the test).
qbr_add_test(pellisk_mail_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pellisk_mail_test.cpp)
target_compile_definitions(pellisk_mail_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${CMAKE_BINARY_DIR}/localtest-ksinfo")
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${pellisk_mail_test_EXECUTABLE} localtest_ksinfo)
