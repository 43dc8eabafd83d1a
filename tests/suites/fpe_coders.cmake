# The format-preserving cipher coders and their parameter DER.  Paths from
# this list's own directory.
qbr_add_test(fpe_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_coders_test.cpp)
