# The local test key server's files: the generator tools/make-ksinfo and
# the independent model of the policy template.  Paths from this list's own
# directory.
# The committed policy-template cases are exactly what the model answers.
qbr_add_model_check(policy_template_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/policy_template_model.py --check
          ${CMAKE_CURRENT_LIST_DIR}/../data/localtest/policy_template_cases.txt)
# The generator's files: modes under umask 0, parameters that verify against
# its certificate authority, every item read back by the independent reader
# tests/tools/ksinfo_model.py and matched with the generated keys.  It reads
# no build output (labelled model, so the sanitizer stage leaves it out).
add_test(NAME ksinfo_generator
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../ksinfo/check_make_ksinfo.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(ksinfo_generator PROPERTIES LABELS "unit;model" TIMEOUT 600)
add_test(NAME ksinfo_model_selftest COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/ksinfo_model.py)
set_tests_properties(ksinfo_model_selftest PROPERTIES LABELS "unit;model")
# The library reads what the generator writes: parameters in both armours,
# and the policy text of its template.
qbr_add_test(ksinfo_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ksinfo/ksinfo_library_test.cpp)
target_compile_definitions(ksinfo_library_test PRIVATE QBR_KSINFO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
