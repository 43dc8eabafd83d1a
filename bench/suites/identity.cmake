# Identity encodings next to a bare ASN1_item_i2d of the same structure.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_identity ${CMAKE_CURRENT_LIST_DIR}/../bench_identity.cpp)
