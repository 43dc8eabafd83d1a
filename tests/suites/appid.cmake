# Application identities: the app-id text and the algorithm table of
# identities.  Filed with the identity tests.
qbr_add_test(appid_text_test GROUP identity SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/appid_text_test.cpp)
qbr_add_test(appid_algorithms_test GROUP identity SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/appid_algorithms_test.cpp)
