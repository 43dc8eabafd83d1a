# The identity-based DER coders: identifiers, parameter sets and private
# keys, against goldens of openssl asn1parse -genconf and the models.
qbr_add_test(ibe_coders_golden_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_golden_test.cpp)
qbr_add_test(ibe_coders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_test.cpp)
# The goldens and their .cnf sources are what the generator writes today
# (openssl asn1parse -genconf over the models' values).
qbr_add_model_check(ibe_coder_goldens_model
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_ibe_coder_goldens.py --check)
# Both bring the coders' support names in with a using-directive, which
# other files of their executable's batches would make ambiguous: compiled
# alone.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_golden_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_test.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The wrapped-key structure's writer and reader, against the cases written
# by openssl asn1parse -genconf (tests/tools/gen_wrapped_key_cases.py).
qbr_add_test(ibe_wrapped_key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_wrapped_key_test.cpp)
# The check starts openssl once per case: a spread of them each run, all
# with QBR_FULL_FIXTURES=1.
qbr_add_model_check(ibe_wrapped_key_cases SAMPLED
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_wrapped_key_cases.py --check --sample)
# A BB set of a prime length without an IETF identifier (96 octets).
qbr_add_test(ibe_coders_bb96_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/ibe_coders_bb96_test.cpp)
qbr_add_model_check(ibe_bb96_set
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_bb96_set.py --check)
