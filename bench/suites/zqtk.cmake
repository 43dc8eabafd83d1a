# The pairing arithmetic's prime field and scalar multiplication next to
# OpenSSL's BN_ and EC_ functions.  The instrumented memory provider of the
# tests counts allocations.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_zqtk
  ${CMAKE_CURRENT_LIST_DIR}/../bench_zqtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../tests/support/counting_memory.cpp)
target_include_directories(qbr_bench_zqtk PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tests)
find_package(OpenSSL REQUIRED)
target_link_libraries(qbr_bench_zqtk PRIVATE OpenSSL::Crypto)
