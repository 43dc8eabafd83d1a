# The FPE object per value (protect and access), next to the bare FF1 cipher.
# The instrumented memory provider of the tests counts allocations.  Paths
# from this list's own directory.
qbr_add_bench(qbr_bench_fpe_object
  ${CMAKE_CURRENT_LIST_DIR}/../fpe/fpe_object_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/support/counting_memory.cpp)
target_include_directories(qbr_bench_fpe_object PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tests)

# structured formats: social-security number, card and date through the object,
# next to the bare FF1 cipher on the same digits
qbr_add_bench(qbr_bench_fpe_formats
  ${CMAKE_CURRENT_LIST_DIR}/../fpe/fpe_formats_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/support/counting_memory.cpp)
target_include_directories(qbr_bench_fpe_formats PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tests)

# FPE protect on 1, 2, 4 and 8 threads, each its own object on one shared
# library context, next to the bare FFX cipher on the same threads.
qbr_add_bench(qbr_bench_fpe_threads ${CMAKE_CURRENT_LIST_DIR}/../fpe/fpe_threads_bench.cpp)
