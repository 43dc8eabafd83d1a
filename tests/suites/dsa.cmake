# Primes, DSA parameters, keys, signatures and their DER coders.
qbr_add_test(primes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/primes_test.cpp)
qbr_add_test(dsa_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_params_test.cpp)
qbr_add_test(dsa_sign_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_sign_test.cpp)
qbr_add_test(dsa_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_coders_test.cpp)
qbr_add_test(dsa_secrets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_secrets_test.cpp)
qbr_add_test(dsa_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_threads_test.cpp)
qbr_add_test(dsa_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/dsa_model_test.cpp)
