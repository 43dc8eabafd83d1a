# One BF recipient info and its unwrap next to the bare BF encryption and
# decryption.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_recipinfo ${CMAKE_CURRENT_LIST_DIR}/../bench_recipinfo.cpp)
