# IBE private-key derivation from master secrets, next to one pairing of
# each set.
qbr_add_bench(qbr_bench_ibe_derive ${CMAKE_CURRENT_LIST_DIR}/../bench_ibe_derive.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_ibe_derive PRIVATE OpenSSL::Crypto)
