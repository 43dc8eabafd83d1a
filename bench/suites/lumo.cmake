# The Lumo API's one-call digest next to EVP_Digest.  Paths from this list's
# own directory.
qbr_add_bench(qbr_bench_lumo_digest ${CMAKE_CURRENT_LIST_DIR}/../bench_lumo_digest.cpp)
# The Lumo secure-file calls (create and read, 1 MiB and 100 MiB) next to a
# loop of bare EVP AES-128-CBC plus SHA-1 over 16 KiB chunks.  The set-up
# of the Lumo secure-file tests (model district, openssl signer) comes from
# the test support.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_lumo_tarnix ${CMAKE_CURRENT_LIST_DIR}/../lumo/tarnix_bench.cpp)
target_link_libraries(qbr_bench_lumo_tarnix PRIVATE qbr_test_support)
target_include_directories(qbr_bench_lumo_tarnix PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/unit)
target_compile_definitions(qbr_bench_lumo_tarnix PRIVATE QBR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
