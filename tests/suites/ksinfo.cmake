# The local test key server's files: the generator tools/make-ksinfo and
# the independent model of the policy template.  Paths from this list's own
# directory.
# The committed policy-template cases are exactly what the model answers.
qbr_add_model_check(policy_template_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/policy_template_model.py --check
          ${CMAKE_CURRENT_LIST_DIR}/../data/localtest/policy_template_cases.txt)
