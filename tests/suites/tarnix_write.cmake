# The version-1 secure-file writer: its encoders and encode sizes, the
# engine shared with the mail, lengths, streaming, signers and interop with
# the openssl command line.
qbr_add_test(tarnix_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_coders_test.cpp)
# the encode-size vectors are what their independent model computes
qbr_add_model_check(tarnix_encode_size_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/tarnix_encode_size_model.py --check)
qbr_add_test(tarnix_write_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_write_test.cpp)
