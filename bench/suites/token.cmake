# Authentication tokens: the client's work per token next to a plain
# HMAC-SHA1 of the same text through OpenSSL.
qbr_add_bench(qbr_bench_token ${CMAKE_CURRENT_LIST_DIR}/../bench_token.cpp)
