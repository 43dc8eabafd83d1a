# EncryptedData of 64 MiB in 64 KiB chunks next to bare EVP AES-128-CBC and
# OpenSSL's CMS EncryptedData.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_encrypted ${CMAKE_CURRENT_LIST_DIR}/../bench_encrypted.cpp)
target_link_libraries(qbr_bench_encrypted PRIVATE OpenSSL::Crypto)
