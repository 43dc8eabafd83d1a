# The identity-based DER coders: identifiers, parameter sets and private
# keys, against goldens of openssl asn1parse -genconf and the models.
qbr_add_test(ibe_coders_golden_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_golden_test.cpp)
qbr_add_test(ibe_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_test.cpp)
