# The FPE object: its parameters, pipeline and formats.  Paths from this
# list's own directory.

# object, parameters, init and processing
qbr_add_test(fpe_object_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_object_test.cpp)
# (labelled threads for the parallel-objects case)
qbr_add_test(fpe_pipeline_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_pipeline_test.cpp)

# masks, key numbers and random data
qbr_add_test(fpe_mask_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_mask_test.cpp)
qbr_add_test(fpe_keynum_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_keynum_test.cpp)

# specified characters, specified input/output
qbr_add_test(fpe_format_alphabet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_alphabet_test.cpp)

# letters and numbers, numbers, simple numbers
qbr_add_test(fpe_format_numbers_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_numbers_test.cpp)

# format checker
qbr_add_test(fpe_format_checker_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_format_checker_test.cpp)

# no format keeps a pointer to the caller's text
qbr_add_test(fpe_caller_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_caller_text_test.cpp)

# per-value cost: no allocation per value, the kept tweak digest, FFX over
# numbers' 64-bit path against its numeral model, objects on threads
qbr_add_test(fpe_per_value_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fpe_per_value_test.cpp)
