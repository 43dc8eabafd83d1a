# BF type-1 identity-based encryption through the toolkit objects:
# parameters, keys, the cipher and the IBE cache with its portable elements;
# its cases of threads sharing a context and its cache are a file of their
# own, labelled threads (ThreadSanitizer runs them, not the rest).
qbr_add_test(ibe_bf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_bf_test.cpp)
target_link_libraries(ibe_bf_test PRIVATE OpenSSL::Crypto)
qbr_add_test(ibe_bf_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_bf_threads_test.cpp)
target_link_libraries(ibe_bf_threads_test PRIVATE OpenSSL::Crypto)
