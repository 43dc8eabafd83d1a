# The checks of the Java binding (included by java-binding/CMakeLists.txt).
# Every Java program runs in the build's OpenJDK 17 with -Xcheck:jni; a
# line of the virtual machine's JNI checks ("WARNING in native method",
# "FATAL ERROR in native method", the local-reference warnings) fails the
# test.  Java is built for Linux only: the tests carry the label
# win_stage_left_out as well.

# The checked-in list of natives equals the Java_ exports of the library
# and the natives javac declares.
add_test(NAME java.exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:quiblumojava>
          -DLIST=${CMAKE_CURRENT_LIST_DIR}/../jni_exports.txt
          -DHEADER=${CMAKE_CURRENT_BINARY_DIR}/native-headers/com_corvane_toolkit_qbrlumojavaJNI.h
          -P ${CMAKE_CURRENT_LIST_DIR}/check_jni_exports.cmake)
set_tests_properties(java.exports PROPERTIES LABELS "unit;java;win_stage_left_out")

# The test programs and their test-only natives over the support layer.
set(qbr_java_test_dir ${CMAKE_CURRENT_LIST_DIR}/com/corvane/toolkit/tests)
add_jar(quiblumo_java_tests
  SOURCES
    ${qbr_java_test_dir}/Check.java
    ${qbr_java_test_dir}/DataFile.java
    ${qbr_java_test_dir}/JniTestNatives.java
    ${qbr_java_test_dir}/ConstantsTest.java
    ${qbr_java_test_dir}/SupportTest.java
    ${qbr_java_test_dir}/LibraryContextTest.java
    ${qbr_java_test_dir}/FpeTest.java
  INCLUDE_JARS quiblumo_java quiblumo_java_example
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/java
  GENERATE_NATIVE_HEADERS quiblumo_java_tests_native_headers
    DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/test-native-headers)
add_library(qbrjnitest SHARED
  ${CMAKE_CURRENT_LIST_DIR}/native/jni_test_natives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../jni/jni_support.cpp)
target_include_directories(qbrjnitest PRIVATE
  ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2} ${CMAKE_CURRENT_LIST_DIR}/../jni)
target_link_libraries(qbrjnitest PRIVATE quiblumojava quiblumo_java_tests_native_headers OpenSSL::Crypto)
set_target_properties(qbrjnitest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_target(qbr_java_tests ALL
  DEPENDS quiblumo_java quiblumo_java_example quiblumo_java_tests quiblumolocaltest qbrjnitest quiblumojava)

set(qbr_java_classpath
  ${CMAKE_BINARY_DIR}/java/quiblumo_java.jar:${CMAKE_BINARY_DIR}/java/quiblumo_java_example.jar:${CMAKE_BINARY_DIR}/java/quiblumo_java_tests.jar)
# qbr_add_java_test(name main-class [arguments...]): one Java test program.
function(qbr_add_java_test name main)
  add_test(NAME java.${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Xmx64m -Djava.library.path=${QBR_JAVA_LIBRARY_DIR}
            -cp ${qbr_java_classpath} com.corvane.toolkit.tests.${main} ${ARGN})
  set_tests_properties(java.${name} PROPERTIES
    LABELS "unit;java;win_stage_left_out"
    FAIL_REGULAR_EXPRESSION "WARNING|FATAL ERROR|JNI local refs")
endfunction()

set(qbr_test_data ${PROJECT_SOURCE_DIR}/tests/data)
qbr_add_java_test(constants ConstantsTest ${qbr_test_data}/java/constants.txt)
qbr_add_java_test(support SupportTest)
qbr_add_java_test(library_context LibraryContextTest ${qbr_test_data})
# Offline over the local test transport's files, which the fixture of
# tests/suites/localtest.cmake makes.
qbr_add_java_test(fpe FpeTest ${CMAKE_BINARY_DIR}/localtest-ksinfo ${qbr_test_data}/lumo_fpe/policy.xml)
set_tests_properties(java.fpe PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
# The README's example, as scripts/demo.sh runs it.
add_test(NAME java.example
  COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=${QBR_JAVA_LIBRARY_DIR}
          -cp ${CMAKE_BINARY_DIR}/java/quiblumo_java.jar:${CMAKE_BINARY_DIR}/java/quiblumo_java_example.jar
          com.corvane.toolkit.examples.CardExample ${CMAKE_BINARY_DIR}/localtest-ksinfo 5500000000000004)
set_tests_properties(java.example PROPERTIES
  LABELS "unit;java;win_stage_left_out" FIXTURES_REQUIRED localtest_ksinfo
  FAIL_REGULAR_EXPRESSION "WARNING|FATAL ERROR|JNI local refs")
