# Independent model of recipient infos, recipient-info lists and blocks
# (tests/tools/recipinfo_model.py over the Tate-pairing model's BF): its
# self-test holds it to hand-derived bytes, to `openssl asn1parse` and to
# `openssl dgst`/`openssl enc`.
qbr_add_model_check(recipinfo_model
  COMMAND python3 -B ${CMAKE_CURRENT_LIST_DIR}/../tools/recipinfo_model.py --self-test)

# The model's identity-based wrapping against the library's algorithm
# objects, keys derived on each side from the districts' master secrets.
qbr_add_test(recipinfo_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/recipinfo_model_test.cpp)
