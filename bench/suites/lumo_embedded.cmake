# The embedded API's FPE protect and access (16-digit card) next to the
# toolkit FPE object it drives, the one-call form, and 1 to 8 threads.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_lumo_embedded ${CMAKE_CURRENT_LIST_DIR}/../lumo/embedded_fpe_bench.cpp)
target_compile_definitions(qbr_bench_lumo_embedded PRIVATE QBR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
