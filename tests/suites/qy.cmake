# The qy library: containers, string helpers, the element list and the XML
# parser.  Paths from this list's own directory.
qbr_add_test(qy_containers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qy_containers_test.cpp)
qbr_add_test(qy_strings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qy_strings_test.cpp)
qbr_add_test(qy_xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qy_xml_test.cpp)
# The committed matcher cases are exactly what their model answers.
qbr_add_model_check(qy_patimat_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../data/qy/patimat_model.py --check)
