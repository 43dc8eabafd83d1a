# The other format-preserving ciphers.
# -- LRFC
qbr_add_bench(qbr_bench_lrfc ${CMAKE_CURRENT_LIST_DIR}/../fpe/lrfc_bench.cpp)
# -- BRCW
qbr_add_bench(qbr_bench_brcw ${CMAKE_CURRENT_LIST_DIR}/../fpe/brcw_bench.cpp)
# -- prefix cipher
qbr_add_bench(qbr_bench_prefix ${CMAKE_CURRENT_LIST_DIR}/../fpe/prefix_bench.cpp)
# -- EME* (FPE long) and AES-EMES
qbr_add_bench(qbr_bench_fpelong ${CMAKE_CURRENT_LIST_DIR}/../fpe/fpelong_bench.cpp)
# -- FPE choose
qbr_add_bench(qbr_bench_fpechoose ${CMAKE_CURRENT_LIST_DIR}/../fpe/fpechoose_bench.cpp)
