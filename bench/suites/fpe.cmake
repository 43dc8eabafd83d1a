# Format-preserving encryption: FFX and FFX over numbers per value, next to
# the single-block AES calls one value needs.  Paths from this list's own
# directory.
qbr_add_bench(qbr_bench_ffx ${CMAKE_CURRENT_LIST_DIR}/../fpe/ffx_bench.cpp)
