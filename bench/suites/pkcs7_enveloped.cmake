# EnvelopedData write and read of 64 MiB in 64 KiB chunks next to bare EVP
# AES-128-CBC.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_pkcs7_enveloped ${CMAKE_CURRENT_LIST_DIR}/../bench_enveloped.cpp)
