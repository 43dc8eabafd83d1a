# The secure mail: its reader's armour, header and Base64 body.
qbr_add_test(pellisk_armour_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pellisk_armour_test.cpp)
qbr_add_test(pellisk_params_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/pellisk_params_test.cpp)
