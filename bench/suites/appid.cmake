# The app-id text read into fields and written back, next to a bare split of
# the same texts.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_appid ${CMAKE_CURRENT_LIST_DIR}/../bench_appid.cpp)
