# The Lumo API's errors, utilities and versions (c/src).
qbr_add_test(lumo_errors_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_errors_test.cpp)
qbr_add_test(lumo_utils_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_utils_test.cpp)
qbr_add_test(lumo_error_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_error_threads_test.cpp)
# The committed QjErrorCode header is what the one status table gives.
add_test(NAME qj_error_codes_current
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen_qj_error_codes.py ${PROJECT_SOURCE_DIR} --check)
set_tests_properties(qj_error_codes_current PROPERTIES LABELS unit)
