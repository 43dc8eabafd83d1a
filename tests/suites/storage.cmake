# The storage context and its provider chain, the entry calls, the memory
# store, and the stores used from several threads.
qbr_add_test(memstore_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/memstore_replay_test.cpp)
qbr_add_test(storage_chain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/storage_chain_test.cpp)
qbr_add_test(storage_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/storage_check_test.cpp)
qbr_add_test(memstore_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/memstore_test.cpp)
qbr_add_test(storage_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/storage_threads_test.cpp)
qbr_add_test(storage_auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/storage_auth_test.cpp)
qbr_add_test(memstore_localtest_auth_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/memstore_localtest_auth_test.cpp)
qbr_add_test(memstore_retrieve_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/memstore_retrieve_memory_test.cpp)
