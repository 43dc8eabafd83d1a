# The Lumo FPE format layer (options, packed and date conversions) next to
# the bare toolkit object creation.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_lumo_fpe_format ${CMAKE_CURRENT_LIST_DIR}/../bench_lumo_fpe_format.cpp)
