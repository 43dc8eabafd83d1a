# The symmetric key of an identity from a file store next to the bare
# retrieval, and an FPE identity init next to the key init (each with one
# protect).  Paths from this list's own directory.
qbr_add_bench(qbr_bench_symkey_paths ${CMAKE_CURRENT_LIST_DIR}/../bench_symkey_paths.cpp)
