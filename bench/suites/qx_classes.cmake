# The C++ class layer's FPE object next to the Lumo C call it wraps (a
# 16-digit card).  Paths from this list's own directory.
qbr_add_bench(qbr_bench_qx_fpe ${CMAKE_CURRENT_LIST_DIR}/../qx/qx_fpe_bench.cpp)
target_compile_definitions(qbr_bench_qx_fpe PRIVATE QBR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
