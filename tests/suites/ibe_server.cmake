# Services for an application that acts for a key server: the key portion of
# derived IBE key data, the encrypted-key districts of a transport, and the
# XML key-and-certificate request relayed to the loopback key server of
# tests/keyserver.  Paths from this list's own directory.
qbr_add_test(ibe_key_portion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_key_portion_test.cpp)
qbr_add_test(encrypted_key_districts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/encrypted_key_districts_test.cpp)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
# The golden key portions are what `openssl asn1parse -genconf` makes of
# their configurations.
qbr_add_model_check(ibe_key_portion_goldens
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/make_key_portion_goldens.py --check)
