# The C++ classes of the QX namespace (java-binding/qx): exceptions, byte
# buffers, the library-context, FPE and version classes, against a
# scripted stand-in for the Lumo C functions and offline over the local
# test key server's files.  Paths from this list's own directory.
qbr_add_test(qx_exception_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_exception_test.cpp)
qbr_add_test(qx_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_data_test.cpp)
qbr_add_test(qx_fake_lumo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_fake_lumo_test.cpp)
qbr_add_test(qx_print_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_print_data_test.cpp)
