# Independent model of recipient infos, recipient-info lists and blocks
# (tests/tools/recipinfo_model.py over the Tate-pairing model's BF): its
# self-test holds it to hand-derived bytes, to `openssl asn1parse` and to
# `openssl dgst`/`openssl enc`.
qbr_add_model_check(recipinfo_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/recipinfo_model.py --self-test)
