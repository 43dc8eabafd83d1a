# The AES members of the QX classes with each of their allocations failing
# in turn, against the scripted stand-in for the Lumo C functions.  An
# executable of its own: it replaces operator new for the whole program
# (as qx_classes_alloc.cmake does for the other QX members).  Paths from
# this list's own directory.
qbr_add_test(qx_aes_alloc_failure_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_aes_alloc_failure_test.cpp)
target_include_directories(qx_aes_alloc_failure_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
