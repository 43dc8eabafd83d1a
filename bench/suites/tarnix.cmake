# The version-1 secure-file writer of 1 MiB and 100 MiB in 64 KiB calls next
# to bare EVP AES-128-CBC plus SHA-256.  Paths from this list's own directory.
qbr_add_bench(qbr_bench_tarnix_write ${CMAKE_CURRENT_LIST_DIR}/../bench_tarnix_write.cpp)
# The version-1 secure-file reader of 1 MiB and 100 MiB in 64 KiB calls next
# to bare EVP AES-128-CBC decryption plus SHA-256.
qbr_add_bench(qbr_bench_tarnix_read ${CMAKE_CURRENT_LIST_DIR}/../bench_tarnix_read.cpp)
# The PDF writer and reader around a version-1 file, and the generic reader,
# next to the version-1 writer and reader (with MD5) in the same run.
qbr_add_bench(qbr_bench_tarnix_pdf ${CMAKE_CURRENT_LIST_DIR}/../bench_tarnix_pdf.cpp)
# The version-2 secure file: write and read next to bare EVP AES-128-CBC
# plus SHA-256 over the same bytes.
qbr_add_bench(qbr_bench_tarnix2 ${CMAKE_CURRENT_LIST_DIR}/../bench_tarnix2.cpp)
