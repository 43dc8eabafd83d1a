# Library-context parameters and support objects, domain mappings, the IBE
# and prefix cache contexts, and the progress-callback parameters.  Paths
# from this list's own directory.
qbr_add_test(libctx_support_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/libctx_support_params_test.cpp)
qbr_add_test(libctx_support_objects_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/libctx_support_objects_test.cpp)
qbr_add_test(cache_ctx_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/cache_ctx_test.cpp)
# The progress-callback parameters in an executable of their own: their
# table suite shares its name with the support parameters' one.
qbr_add_test(surrender_param_test GROUP surrender SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/surrender_param_test.cpp)
qbr_add_test(domain_mapping_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/domain_mapping_test.cpp)
