# The secure-file object: its drivers, the parameter matrix and the
# parameters' effects, on objects built by a test seam.
qbr_add_test(tarnix_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_object_test.cpp)
qbr_add_test(tarnix_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_params_test.cpp)
qbr_add_test(tarnix_params_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_params_files_test.cpp)
