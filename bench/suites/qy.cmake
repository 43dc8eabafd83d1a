# The qy XML parser next to a bare read of the same stream one byte per call.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_qy ${CMAKE_CURRENT_LIST_DIR}/../bench_qy.cpp)
