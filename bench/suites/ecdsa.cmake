# ECDSA signing and verification next to OpenSSL (EVP on the named curves,
# and its generic code on curves from explicit parameters).
qbr_add_bench(qbr_bench_ecdsa ${CMAKE_CURRENT_LIST_DIR}/../bench_ecdsa.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_ecdsa PRIVATE OpenSSL::Crypto)
