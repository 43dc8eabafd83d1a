# Loading a stored symmetric key next to the bare key load and OpenSSL's
# generic DER reader.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_filestore ${CMAKE_CURRENT_LIST_DIR}/../bench_filestore.cpp)
