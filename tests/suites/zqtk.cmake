# The pairing arithmetic: integers, the Montgomery prime field (in limbs and,
# above them, over the multiple-precision provider), curves and scalar
# multiplication, against OpenSSL in the same process.  Labelled
# threads: shared curves, tables and field caches run under ThreadSanitizer.
qbr_add_test(zqtk_arith_test LABEL threads SOURCES unit/zqtk_arith_test.cpp unit/zqtk_wide_field_test.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(zqtk_arith_test PRIVATE OpenSSL::Crypto)

# The Montgomery multiplication and squaring kernels at every limb count,
# the processor's and the portable ones, against BN_mod_mul_montgomery.
qbr_add_test(zqtk_fp_kernels_test SOURCES unit/zqtk_fp_kernels_test.cpp)
target_link_libraries(zqtk_fp_kernels_test PRIVATE OpenSSL::Crypto)

# The same arithmetic against the vectors of its independent Python model,
# and the model re-run: the committed vectors are exactly what it computes.
qbr_add_test(zqtk_model_vectors_test SOURCES unit/zqtk_model_vectors_test.cpp)
target_link_libraries(zqtk_model_vectors_test PRIVATE OpenSSL::Crypto)
qbr_add_model_check(zqtk_vectors_model
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_zqtk_vectors.py --check)

# The extension-field towers (BN, KSS-18, BLS-24 shapes) against the vectors
# of their independent model, tests/tools/tower_model.py.
qbr_add_test(zqtk_tower_vectors_test SOURCES unit/zqtk_tower_vectors_test.cpp)
target_link_libraries(zqtk_tower_vectors_test PRIVATE OpenSSL::Crypto)
qbr_add_test(zqtk_tower_test SOURCES unit/zqtk_tower_test.cpp)
target_link_libraries(zqtk_tower_test PRIVATE OpenSSL::Crypto)
qbr_add_test(zqtk_tower_threads_test LABEL threads SOURCES unit/zqtk_tower_threads_test.cpp)
target_link_libraries(zqtk_tower_threads_test PRIVATE OpenSSL::Crypto)

# Tower products at the edges of the limb arithmetic (coefficients p - 1,
# primes that fill their limbs) on both paths, against the vectors of the
# tower model (tests/tools/gen_tower_edge_vectors.py), and the model re-run.
qbr_add_test(zqtk_tower_edges_test SOURCES unit/zqtk_tower_edges_test.cpp)
target_link_libraries(zqtk_tower_edges_test PRIVATE OpenSSL::Crypto)
qbr_add_model_check(zqtk_tower_edges_model
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_tower_edge_vectors.py --check)

# Scalar multiplication leaves its result as it was when it fails: an
# allocation failure injected at every allocation of every method.
qbr_add_test(zqtk_scalar_failure_test SOURCES unit/zqtk_scalar_failure_test.cpp)
target_link_libraries(zqtk_scalar_failure_test PRIVATE OpenSSL::Crypto)

# u1 G + u2 Q for public scalars (signature verification: windows with
# G's kept table) against OpenSSL, and new bases met by several threads.
qbr_add_test(zqtk_public_mul_test LABEL threads SOURCES unit/zqtk_public_mul_test.cpp)
target_link_libraries(zqtk_public_mul_test PRIVATE OpenSSL::Crypto)

# Point operations take nothing from the memory table with the curve's
# scratch free or held by another thread (a curve over Fq2 and P-256), and
# give the same answers on both paths.
qbr_add_test(zqtk_point_scratch_test LABEL threads SOURCES unit/zqtk_point_scratch_test.cpp)
target_link_libraries(zqtk_point_scratch_test PRIVATE OpenSSL::Crypto)
