# The DER coders of the identity-bound ciphers' identifiers and their
# parameters.  Paths from this list's own directory.
qbr_add_test(ibse_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibse_coders_test.cpp)
