# Independent Python models and the data files they write: each test runs the
# model's self-test and checks that the committed file is exactly what its
# generator writes now.  Labelled model, so CI runs them once.
add_test(NAME email_period_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_email_period_vectors.py --check)
set_tests_properties(email_period_vectors_model PROPERTIES LABELS model)
add_test(NAME dsa_paramgen_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_dsa_paramgen_vectors.py --check)
set_tests_properties(dsa_paramgen_vectors_model PROPERTIES LABELS model TIMEOUT 1200)
add_test(NAME rfc6979_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_rfc6979_vectors.py --check)
set_tests_properties(rfc6979_vectors_model PROPERTIES LABELS model)
# Every committed signature verifies with the openssl command line, and fails
# with a changed digest.
find_program(QBR_OPENSSL_EXECUTABLE openssl)
if(QBR_OPENSSL_EXECUTABLE)
  add_test(NAME rfc6979_vectors_openssl
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_rfc6979_vectors.py --openssl)
  set_tests_properties(rfc6979_vectors_openssl PROPERTIES LABELS model)
endif()
