# The checks of the Java binding.

# The checked-in list of natives equals the Java_ exports of the library
# and the natives javac declares.
add_test(NAME java.exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:quiblumojava>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/../jni_exports.txt
          -DHEADER=${CMAKE_CURRENT_BINARY_DIR}/native-headers/com_corvane_toolkit_qbrlumojavaJNI.h
          -P ${CMAKE_CURRENT_LIST_DIR}/check_jni_exports.cmake)
set_tests_properties(java.exports PROPERTIES LABELS "unit;java;win_stage_left_out")
