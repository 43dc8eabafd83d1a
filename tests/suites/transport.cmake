# The transport context: parameters, download trace, authentication digest,
# delegated secrets and the hosts credentials may go to; the connection
# cache.
qbr_add_test(transport_ctx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/transport_ctx_test.cpp)
qbr_add_test(transport_delegated_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/transport_delegated_test.cpp)
qbr_add_test(connection_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/connection_cache_test.cpp)
qbr_add_test(connection_cache_threads_test LABEL threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/connection_cache_threads_test.cpp)
qbr_add_test(transport_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/transport_threads_test.cpp)
# Activation addresses the browser may be given, and for which identity.
qbr_add_test(activation_url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/activation_url_test.cpp)
