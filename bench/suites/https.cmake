# A key-request round trip over loopback HTTPS with the handle kept in the
# connection cache next to one with a new handle each time.  The program
# starts the loopback key server of tests/keyserver itself.
qbr_add_bench(qbr_bench_https ${CMAKE_CURRENT_LIST_DIR}/../bench_https.cpp)
target_compile_definitions(qbr_bench_https PRIVATE
  QBR_KEYSERVER_DIR="${CMAKE_BINARY_DIR}/keyserver-bench"
  QBR_KEYSERVER_CTL="${PROJECT_SOURCE_DIR}/tests/keyserver/keyserver_ctl.py")
