# IBE master secrets and private-key derivation (the key-server side):
# known answers of the independent models, round trips through the IBE
# ciphers, the edge cases, secret hygiene and allocation failures; and
# derivation from several threads through shared master-secret objects.
qbr_add_test(ibe_derive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_derive_test.cpp)
qbr_add_test(ibe_derive_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_derive_threads_test.cpp)
