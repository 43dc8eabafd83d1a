# BB1 over the Tate pairing and BBX over the optimal ate pairings through
# the toolkit objects: parameters, keys, the ciphers and their kinds of the
# IBE cache (labelled threads: contexts are shared between threads).
qbr_add_test(ibe_bb_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_bb_test.cpp)
target_link_libraries(ibe_bb_test PRIVATE OpenSSL::Crypto)
qbr_add_test(ibe_bbx_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_bbx_test.cpp)
# The portable elements of the three kinds against the independent element
# model (tests/data/ibe_models/).
qbr_add_test(ibe_element_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_element_model_test.cpp)
target_link_libraries(ibe_element_model_test PRIVATE OpenSSL::Crypto)
# Private points of the BF and BB key imports: subgroup, curve and range
# (tests/data/ibe_keys/private_points.txt, from an integer model).
qbr_add_test(ibe_private_point_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_private_point_test.cpp)
qbr_add_model_check(ibe_private_point_cases
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_private_point_cases.py --check)
