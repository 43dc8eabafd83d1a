# The symmetric key of an identity from a file store next to the bare
# retrieval, and an FPE identity init next to the key init (each with one
# protect).  Paths from this list's own directory.
qbr_add_bench(qbr_bench_symkey_paths ${CMAKE_CURRENT_LIST_DIR}/../bench_symkey_paths.cpp)

# A key fetched from the loopback key server with a kept connection, next to
# the bare round trip; starts the loopback key server of tests/keyserver
# itself.
qbr_add_bench(qbr_bench_symkey_fetch ${CMAKE_CURRENT_LIST_DIR}/../bench_symkey_fetch.cpp)
target_compile_definitions(qbr_bench_symkey_fetch PRIVATE
  QBR_KEYSERVER_DIR="${CMAKE_BINARY_DIR}/keyserver-bench-symkey"
  QBR_KEYSERVER_CTL="${PROJECT_SOURCE_DIR}/tests/keyserver/keyserver_ctl.py")
