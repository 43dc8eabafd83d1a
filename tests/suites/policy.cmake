# The client policy: the parser and its record, the policy context with its
# questions and parameters, and custom FPE formats from a policy.
qbr_add_test(policy_keynum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_keynum_test.cpp)
qbr_add_test(policy_custom_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_custom_format_test.cpp)
qbr_add_test(policy_model_runner_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_model_runner_test.cpp)
# The committed expectations are exactly what the independent model answers.
qbr_add_model_check(policy_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/policy_model.py --check ${CMAKE_CURRENT_LIST_DIR}/../data/policy)
qbr_add_test(policy_info_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_info_test.cpp)
qbr_add_test(policy_ctx_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_ctx_test.cpp)
qbr_add_test(policy_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_threads_test.cpp)
qbr_add_test(policy_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_memory_test.cpp)
qbr_add_test(policy_parse_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_parse_memory_test.cpp)
qbr_add_test(policy_refresh_snapshot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_refresh_snapshot_test.cpp)
qbr_add_test(policy_refresh_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_refresh_threads_test.cpp)
qbr_add_test(policy_refresh_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/policy_refresh_store_test.cpp)
