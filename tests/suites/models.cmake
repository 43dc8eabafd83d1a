# Independent Python models and the data files they write: each test runs the
# model's self-test and checks that the committed file is exactly what its
# generator writes now.  Labelled model, so CI runs them once.
add_test(NAME email_period_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_email_period_vectors.py --check)
set_tests_properties(email_period_vectors_model PROPERTIES LABELS model)
