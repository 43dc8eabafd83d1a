# The Lumo API's per-call transports next to the bare transport creation.
# Paths from this list's own directory.
qbr_add_bench(qbr_bench_lumo_transport ${CMAKE_CURRENT_LIST_DIR}/../bench_lumo_transport.cpp)
target_include_directories(qbr_bench_lumo_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
