# The Tate-pairing arithmetic: against the vectors of its independent model
# (tests/tools/tate_model.py), its algebraic properties and edge cases, and
# the precomputation cache shared by threads (labelled threads: it also runs
# under ThreadSanitizer).
qbr_add_test(qytk_model_vectors_test SOURCES unit/qytk_model_vectors_test.cpp)
qbr_add_model_check(qytk_vectors_model SAMPLED
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_tate_vectors.py --check --sample)
qbr_add_test(qytk_properties_test SOURCES unit/qytk_properties_test.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(qytk_properties_test PRIVATE OpenSSL::Crypto)
# The 512- and 1024-bit Fp arithmetic in limbs (the mulx/adcx/adox kernels
# where the processor has them) against OpenSSL's BN.
qbr_add_test(qytk_wide_kernels_test SOURCES unit/qytk_wide_kernels_test.cpp)
target_link_libraries(qytk_wide_kernels_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_pairing_test SOURCES unit/qytk_pairing_test.cpp)
# RFC 5091's printed test data: HashToRange, the pairing, and Boneh-Franklin's
# identity point and private-key extraction.
qbr_add_test(qytk_rfc5091_test SOURCES unit/qytk_rfc5091_test.cpp)
qbr_add_test(qytk_threads_test LABEL threads SOURCES unit/qytk_threads_test.cpp)
# Boneh-Franklin and BB1 over the Tate pairing: the raw faces against the
# model's vectors, round trips, statuses, allocation failures.
qbr_add_test(qytk_bf_test SOURCES unit/qytk_bf_test.cpp)
target_link_libraries(qytk_bf_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_bb1_test SOURCES unit/qytk_bb1_test.cpp)
target_link_libraries(qytk_bb1_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_paramgen_test SOURCES unit/qytk_paramgen_test.cpp)
target_link_libraries(qytk_paramgen_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_raw_test SOURCES unit/qytk_raw_test.cpp)
target_link_libraries(qytk_raw_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_scheme_threads_test LABEL threads SOURCES unit/qytk_scheme_threads_test.cpp)
target_link_libraries(qytk_scheme_threads_test PRIVATE OpenSSL::Crypto)
qbr_add_test(qytk_fixed_test SOURCES unit/qytk_fixed_test.cpp)
# The secret-scalar forms of the BF and BB1 code: equal to the variable
# forms, and one Fp-operation sequence whatever the secret.
qbr_add_test(qytk_secret_forms_test SOURCES unit/qytk_secret_forms_test.cpp)
target_link_libraries(qytk_secret_forms_test PRIVATE OpenSSL::Crypto)
# The subgroup check and its limb form of k*P = O against OpenSSL's
# EC_POINT_mul on the same curves.
qbr_add_test(qytk_subgroup_test SOURCES unit/qytk_subgroup_test.cpp)
target_link_libraries(qytk_subgroup_test PRIVATE OpenSSL::Crypto)
