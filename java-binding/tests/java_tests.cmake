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
    ${qbr_java_test_dir}/AesC.java
    ${qbr_java_test_dir}/AesTest.java
    ${qbr_java_test_dir}/TarnixC.java
    ${qbr_java_test_dir}/TarnixTest.java
    ${CMAKE_CURRENT_LIST_DIR}/com/corvane/toolkit/ContextHandle.java
  INCLUDE_JARS quiblumo_java quiblumo_java_example
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/java
  GENERATE_NATIVE_HEADERS quiblumo_java_tests_native_headers
    DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/test-native-headers)
add_library(qbrjnitest SHARED
  ${CMAKE_CURRENT_LIST_DIR}/native/jni_test_natives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/jni_aes_test_natives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native/jni_tarnix_test_natives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../jni/jni_support.cpp)
target_include_directories(qbrjnitest PRIVATE
  ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2} ${CMAKE_CURRENT_LIST_DIR}/../jni)
target_link_libraries(qbrjnitest PRIVATE quiblumojava quiblumo_java_tests_native_headers OpenSSL::Crypto)
set_target_properties(qbrjnitest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_custom_target(qbr_java_tests ALL
  DEPENDS quiblumo_java quiblumo_java_example quiblumo_java_tests quiblumolocaltest qbrjnitest quiblumojava)

# A sanitizer build's library needs its runtime in the process, and the
# virtual machine is not built with it: under AddressSanitizer (with
# UndefinedBehaviorSanitizer) the runtime is preloaded, with the virtual
# machine's own SIGSEGV handling left alone and no leak check (the virtual
# machine keeps its memory to the end).  Other sanitizers run no Java.
set(qbr_java_env)
set(qbr_java_runs ON)
if(QBR_SANITIZE MATCHES "address")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(qbr_sanitizer_runtimes libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(qbr_sanitizer_runtimes libasan.so)
    if(QBR_SANITIZE MATCHES "undefined")
      list(APPEND qbr_sanitizer_runtimes libubsan.so)
    endif()
  endif()
  set(qbr_preload)
  foreach(runtime IN LISTS qbr_sanitizer_runtimes)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND qbr_preload ${path})
  endforeach()
  string(REPLACE ";" ":" qbr_preload "${qbr_preload}")
  set(qbr_java_env
    "LD_PRELOAD=${qbr_preload}"
    "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(QBR_SANITIZE)
  set(qbr_java_runs OFF)
endif()

set(qbr_java_classpath
  ${CMAKE_BINARY_DIR}/java/quiblumo_java.jar:${CMAKE_BINARY_DIR}/java/quiblumo_java_example.jar:${CMAKE_BINARY_DIR}/java/quiblumo_java_tests.jar)
# qbr_add_java_test(name main-class [arguments...]): one Java test program
# (the class by its full name).
function(qbr_add_java_test name main)
  if(NOT qbr_java_runs)
    return()
  endif()
  add_test(NAME java.${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Xmx64m -Djava.library.path=${QBR_JAVA_LIBRARY_DIR}
            -cp ${qbr_java_classpath} ${main} ${ARGN})
  set_tests_properties(java.${name} PROPERTIES
    LABELS "unit;java;win_stage_left_out"
    FAIL_REGULAR_EXPRESSION "WARNING|FATAL ERROR|JNI local refs")
  if(qbr_java_env)
    set_tests_properties(java.${name} PROPERTIES ENVIRONMENT "${qbr_java_env}")
  endif()
endfunction()

set(qbr_test_data ${PROJECT_SOURCE_DIR}/tests/data)
qbr_add_java_test(constants com.corvane.toolkit.tests.ConstantsTest ${qbr_test_data}/java/constants.txt)
qbr_add_java_test(support com.corvane.toolkit.tests.SupportTest)
qbr_add_java_test(library_context com.corvane.toolkit.tests.LibraryContextTest ${qbr_test_data})
# Offline over the local test transport's files, which the fixture of
# tests/suites/localtest.cmake makes.
qbr_add_java_test(fpe com.corvane.toolkit.tests.FpeTest ${CMAKE_BINARY_DIR}/localtest-ksinfo ${qbr_test_data}/lumo_fpe/policy.xml)
qbr_add_java_test(aes com.corvane.toolkit.tests.AesTest ${CMAKE_BINARY_DIR}/localtest-ksinfo ${qbr_test_data}/lumo_aes/policy.xml)
qbr_add_java_test(tarnix com.corvane.toolkit.tests.TarnixTest ${CMAKE_BINARY_DIR}/localtest-ksinfo ${qbr_test_data}/lumo_tarnix/policy.xml)
# The README's example, as scripts/demo.sh runs it (its class is on the
# test class path too).
qbr_add_java_test(example com.corvane.toolkit.examples.CardExample ${CMAKE_BINARY_DIR}/localtest-ksinfo 5500000000000004)
if(qbr_java_runs)
  set_tests_properties(java.fpe java.aes java.tarnix java.example PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endif()
