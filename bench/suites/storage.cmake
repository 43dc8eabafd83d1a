# The memory store's retrieve and store of symmetric keys next to the
# decoding of the same record alone.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_storage ${CMAKE_CURRENT_LIST_DIR}/../bench_storage.cpp)
