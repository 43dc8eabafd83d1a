# Independent model of the bytes around the envelope of the version-1
# secure file and the secure mail (tests/tools/tarnix_model.py): its
# self-test holds it to hand-made files, mails, descriptors, line geometry
# and encode sizes (tests/data/tarnix_layout/), to `openssl base64` and to
# a streaming line encoder of its own.
qbr_add_model_check(tarnix_model
  COMMAND python3 -B ${CMAKE_CURRENT_LIST_DIR}/../tools/tarnix_model.py --self-test)
