# The structured FPE formats: social-security numbers, payment cards, dates
# and the specified format pattern.  Paths from this list's own directory.

# payment-card numbers (with the checkers of the social-security and pattern formats)
qbr_add_test(fpe_format_cc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_cc_test.cpp)

# social-security numbers (with the card checker's own cases)
qbr_add_test(fpe_format_ssn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_ssn_test.cpp)
qbr_add_test(fpe_card_checker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_card_checker_test.cpp)

# dates, specified format pattern
qbr_add_test(fpe_format_date_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_date_test.cpp)
qbr_add_test(fpe_format_pattern_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_pattern_test.cpp)
