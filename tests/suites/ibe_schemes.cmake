# BF type-1 identity-based encryption through the toolkit objects:
# parameters, keys, the cipher and the IBE cache with its portable elements
# (labelled threads: contexts are shared between threads).
qbr_add_test(ibe_bf_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_bf_test.cpp)
target_link_libraries(ibe_bf_test PRIVATE OpenSSL::Crypto)
