# DES, triple DES and Base64.  Paths from this list's own directory: a bare
# relative path would resolve against tests/, where the list is included.
qbr_add_test(des_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/des_test.cpp)
qbr_add_test(base64_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/base64_test.cpp)
# DES and triple DES as algorithm objects through the cipher drivers; labelled
# threads for the parallel-objects case.
qbr_add_test(des_driver_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/des_driver_test.cpp)
