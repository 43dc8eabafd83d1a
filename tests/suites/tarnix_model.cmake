# Independent model of the bytes around the envelope of the version-1
# secure file and the secure mail (tests/tools/tarnix_model.py): its
# self-test holds it to hand-made files, mails, descriptors, line geometry
# and encode sizes (tests/data/tarnix_layout/), to `openssl base64` and to
# a streaming line encoder of its own.
qbr_add_model_check(tarnix_model
  COMMAND python3 -B ${CMAKE_CURRENT_LIST_DIR}/../tools/tarnix_model.py --self-test)

# Files and mails written through the C API against the model's framing
# and the openssl command line (cms, base64), with content keys recovered
# by tests/tools/recipinfo_model.py.
qbr_add_test(tarnix_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_layout_test.cpp)

# Eight threads writing and reading their own files and mails through one
# library context, key store and IBE cache.
qbr_add_test(tarnix_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/tarnix_threads_test.cpp)
