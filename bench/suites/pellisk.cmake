# The secure mail's own layer (Base64, armour and line geometry) next to
# EVP AES-128-CBC, SHA-256 and Base64.  Paths from this list's own
# directory: a bare relative path would resolve against bench/.
qbr_add_bench(qbr_bench_pellisk ${CMAKE_CURRENT_LIST_DIR}/../bench_pellisk.cpp)
