# The Lumo FPE formats: format names and options, dates, packed decimals
# (c/src/fpe).  Cases under tests/data/lumo_fpe; packed_model.txt is written
# by tests/tools/gen_lumo_packed_vectors.py.
qbr_add_test(lumo_fpe_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_options_test.cpp)
qbr_add_test(lumo_fpe_dates_packed_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_dates_packed_test.cpp)
qbr_add_test(lumo_fpe_format_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/lumo_fpe_format_memory_test.cpp)
