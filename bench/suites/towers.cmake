# The extension-field towers next to their prime field and OpenSSL's
# BN_mod_mul_montgomery on the same prime.  Paths from this list's own
# directory.
qbr_add_bench(qbr_bench_towers
  ${CMAKE_CURRENT_LIST_DIR}/../bench_towers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/support/counting_memory.cpp)
target_include_directories(qbr_bench_towers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tests)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_towers PRIVATE OpenSSL::Crypto)
