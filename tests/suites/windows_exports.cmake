# The Linux side of the Windows DLL's export list (tests/win/left_out_exports.txt):
# each name it leaves out is a Linux export, and every Linux export of a
# source the Windows build leaves out is listed there with its reason.
if(NOT WIN32)
  add_test(NAME windows_left_out_exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:quiblumojava>
            -DOBJECTS=${PROJECT_BINARY_DIR}/CMakeFiles/qbr_objects.dir
            -DLEFT_OUT=${CMAKE_CURRENT_LIST_DIR}/../win/left_out_exports.txt
            -DWINDOWS_CMAKE=${PROJECT_SOURCE_DIR}/qbr-core/providers/win32/windows.cmake
            -P ${CMAKE_CURRENT_LIST_DIR}/../win/check_left_out_linux.cmake)
  set_tests_properties(windows_left_out_exports PROPERTIES LABELS unit)
endif()
