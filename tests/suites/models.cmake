# Independent Python models and the data files they write: each test runs the
# model's self-test and checks that the committed file is exactly what its
# generator writes now.  Labelled model, so CI runs them once
# (qbr_add_model_check).  The generators that take a minute or more check a
# sample and the recorded digests of their files (SAMPLED,
# tests/tools/model_sample.py); QBR_FULL_FIXTURES=1 ctest -L model_full
# recomputes everything they write.
qbr_add_model_check(email_period_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_email_period_vectors.py --check)
qbr_add_model_check(dsa_paramgen_vectors_model SAMPLED TIMEOUT 1200
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_dsa_paramgen_vectors.py --check --sample)
qbr_add_model_check(rfc6979_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_rfc6979_vectors.py --check)
# Every committed signature verifies with the openssl command line, and fails
# with a changed digest.
find_program(QBR_OPENSSL_EXECUTABLE openssl)
if(QBR_OPENSSL_EXECUTABLE)
  qbr_add_model_check(rfc6979_vectors_openssl
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_rfc6979_vectors.py --openssl ${QBR_OPENSSL_EXECUTABLE})
endif()
# Valid and changed DSA and ECDSA signatures; openssl agrees with every Result
# (the command line on a case of every section and change, its libcrypto in
# one process on every case).
qbr_add_model_check(sigver_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_sigver_vectors.py --check)
if(QBR_OPENSSL_EXECUTABLE)
  qbr_add_model_check(sigver_vectors_openssl TIMEOUT 600
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_sigver_vectors.py --openssl ${QBR_OPENSSL_EXECUTABLE})
endif()
# BB1 encryption and key encapsulation over the BN pairings: the committed
# known answers are what the independent model computes, and every line
# re-runs from its own tokens.
qbr_add_model_check(bb1_pairing_vectors_model SAMPLED TIMEOUT 600
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/bb1_pairing_model.py --check --replay-too --sample)
