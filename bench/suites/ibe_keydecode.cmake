# Decoding a stored BF private key with its parameters cached, next to one
# Tate pairing of the same set.
qbr_add_bench(qbr_bench_ibe_keydecode ${CMAKE_CURRENT_LIST_DIR}/../bench_ibe_keydecode.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_ibe_keydecode PRIVATE OpenSSL::Crypto)
