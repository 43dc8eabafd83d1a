# The QX classes with each of their allocations failing in turn, against
# the scripted stand-in for the Lumo C functions.  An executable of its own:
# it replaces operator new for the whole program.  Paths from this list's
# own directory.
qbr_add_test(qx_alloc_failure_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_alloc_failure_test.cpp)
target_include_directories(qx_alloc_failure_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
