# The key store's stored forms: hashed file names, paths, the store root and
# listings; records and the symmetric-key form; the auth envelope; the
# arbitrary storage container.  Paths from this list's own directory.
qbr_add_test(filestore_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/filestore_names_test.cpp)
qbr_add_test(filestore_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/filestore_records_test.cpp)
qbr_add_test(filestore_envelope_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/filestore_envelope_test.cpp)
qbr_add_test(filestore_arbitrary_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/filestore_arbitrary_test.cpp)
qbr_add_test(reqinfo_record_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/reqinfo_record_test.cpp)
qbr_add_test(fileio_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/fileio_rules_test.cpp)
