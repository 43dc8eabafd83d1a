# DSA signing and verification next to OpenSSL's EVP on the same keys.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_dsa ${CMAKE_CURRENT_LIST_DIR}/../bench_dsa.cpp)
target_compile_definitions(qbr_bench_dsa PRIVATE QBR_BENCH_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
