# BF type-1 identity-based encryption through the objects and the IBE cache,
# next to one Tate pairing and the raw BF face on the same parameters.
qbr_add_bench(qbr_bench_ibe_bf ${CMAKE_CURRENT_LIST_DIR}/../bench_ibe_bf.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_ibe_bf PRIVATE OpenSSL::Crypto)
