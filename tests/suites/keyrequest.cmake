# Key requests to a district's key server: authentication tokens, the
# request document and form body, the answer reader, the common name of a
# certificate and the exchange.  Paths from this list's own directory.
qbr_add_test(auth_token_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/auth_token_test.cpp)
qbr_add_test(keyrequest_document_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_document_test.cpp)
qbr_add_test(keyrequest_answer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_answer_test.cpp)
qbr_add_test(keyrequest_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/keyrequest_exchange_test.cpp)
