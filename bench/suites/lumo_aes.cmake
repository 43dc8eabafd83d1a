# The Lumo AES calls (one-call and object, CBC and EMES, 1 KiB and 1 MiB)
# next to OpenSSL's CMS EncryptedData under AES-256-CBC.  Paths from this
# list's own directory.
qbr_add_bench(qbr_bench_lumo_aes ${CMAKE_CURRENT_LIST_DIR}/../lumo/aes_bench.cpp)
target_compile_definitions(qbr_bench_lumo_aes PRIVATE QBR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(qbr_bench_lumo_aes PRIVATE OpenSSL::Crypto)
