# The Java binding in quiblumojava.dll (included by CMakeLists.txt here
# when WIN32): the native methods, compiled by the cross compiler against
# the JDK's jni.h and our own jni_md.h for 64-bit Windows
# (win32-include/), with the header javac writes from qbrlumojavaJNI.java.
# Debian has no Windows JVM to load them, so they are checked by name: the
# DLL exports exactly the natives the generated header declares
# (jni_exports.txt).
#
# javac is the build machine's (the toolchain finds programs on the host);
# its JDK's include directory holds jni.h, whose Linux jni_md.h stays out.
find_package(Java 17 REQUIRED COMPONENTS Development)
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(qbr_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(qbr_javac_bin "${qbr_javac_real}" DIRECTORY)
  get_filename_component(JAVA_HOME "${qbr_javac_bin}" DIRECTORY)
elseif(NOT DEFINED JAVA_HOME)
  set(JAVA_HOME "$ENV{JAVA_HOME}")
endif()
if(NOT EXISTS ${JAVA_HOME}/include/jni.h)
  message(FATAL_ERROR "jni.h not found under ${JAVA_HOME}/include")
endif()
include(UseJava)

include(${CMAKE_CURRENT_SOURCE_DIR}/natives.cmake)
qbr_java_binding_natives()
# Ours first: jni.h includes "jni_md.h".
target_include_directories(qbr_jni_objects BEFORE PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win32-include)
target_include_directories(qbr_jni_objects PRIVATE ${JAVA_HOME}/include ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(qbr_jni_objects PRIVATE "QBR_JNI_NULL_STRING_MESSAGE=\"null std::string\"")

if(QBR_BUILD_TESTS)
  find_program(QBR_MINGW_OBJDUMP NAMES ${QBR_MINGW_PREFIX}-objdump REQUIRED)
  add_test(NAME java_jni_exports_win
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QBR_MINGW_OBJDUMP} -DLIBRARY=$<TARGET_FILE:quiblumojava>
            -DLIST=${CMAKE_CURRENT_SOURCE_DIR}/jni_exports.txt
            -DHEADER=${CMAKE_CURRENT_BINARY_DIR}/native-headers/com_corvane_toolkit_qbrlumojavaJNI.h
            -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_jni_exports.cmake)
  set_tests_properties(java_jni_exports_win PROPERTIES LABELS unit)
endif()
