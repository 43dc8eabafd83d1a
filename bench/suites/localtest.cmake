# The local test transport's key derivation next to OpenSSL's HMAC() on the
# same bytes, and an offline key-store hit through the key protocol.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_localtest ${CMAKE_CURRENT_LIST_DIR}/../bench_localtest.cpp)
target_compile_definitions(qbr_bench_localtest PRIVATE QBR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
