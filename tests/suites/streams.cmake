# Stream objects, data-node trees and their XML form, templates.  Paths from
# this list's own directory.
qbr_add_test(stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/stream_test.cpp)
qbr_add_test(datanode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/datanode_test.cpp)
qbr_add_test(template_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/template_test.cpp)
qbr_add_test(memstream_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/memstream_model_test.cpp)
# The committed case files are exactly what their independent models compute,
# and every XML text in them parses with xml.etree to the tree it came from.
qbr_add_model_check(datanode_xml_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/datanode_model.py --check)
qbr_add_model_check(template_language_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/template_model.py --check)
qbr_add_model_check(memstream_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/memstream_model.py --check)
