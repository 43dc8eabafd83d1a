# The SHA-1, SHA-2 and MD5 digest cores, HMAC and PBKDF2.  Paths from this
# list's own directory: a bare relative path would resolve against tests/,
# where the list is included.  The digest suite is labelled threads: the
# compression engine is chosen on first use by whichever thread comes first.
qbr_add_test(digest_kat_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/digest_kat_test.cpp)
qbr_add_test(hmac_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/hmac_test.cpp)
# PBKDF2 in an executable of its own: it and the HMAC tests each define the
# same printer of the digest engine.
qbr_add_test(pbkdf2_test GROUP pbkdf2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pbkdf2_test.cpp)
