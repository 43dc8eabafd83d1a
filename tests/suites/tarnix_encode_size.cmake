# The encode-size functions of the secure-file writer and mail against the
# independent model (tests/tools/tarnix_model.py) and the Base64 encoder.
qbr_add_test(tarnix_encode_size_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_encode_size_test.cpp)
