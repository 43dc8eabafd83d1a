# The Lumo API's one-call digest next to EVP_Digest.  Paths from this list's
# own directory.
qbr_add_bench(qbr_bench_lumo_digest ${CMAKE_CURRENT_LIST_DIR}/../bench_lumo_digest.cpp)
