# qbr_java_binding_natives(), for CMakeLists.txt (Linux) and windows.cmake:
# the Java classes of com.corvane.toolkit compiled into the jar
# quiblumo_java, with the header javac writes from qbrlumojavaJNI.java
# (quiblumo_java_native_headers), and the natives behind them, the object
# library qbr_jni_objects, compiled into quiblumojava.  The caller gives
# qbr_jni_objects its JNI include directories.  QBR_JAVA_SOURCE_DIR and the
# javac flags (CMAKE_JAVA_COMPILE_FLAGS) are set in the caller's scope, for
# its other jars.  UseJava is included by the caller.
function(qbr_java_binding_natives)
  set(QBR_JAVA_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/java/com/corvane/toolkit)
  set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all -Werror)
  set(QBR_JAVA_SOURCE_DIR ${QBR_JAVA_SOURCE_DIR} PARENT_SCOPE)
  set(CMAKE_JAVA_COMPILE_FLAGS ${CMAKE_JAVA_COMPILE_FLAGS} PARENT_SCOPE)

  add_jar(quiblumo_java
    SOURCES
      ${QBR_JAVA_SOURCE_DIR}/qbrlumojavaJNI.java
      ${QBR_JAVA_SOURCE_DIR}/LibraryContext.java
      ${QBR_JAVA_SOURCE_DIR}/FPE.java
      ${QBR_JAVA_SOURCE_DIR}/AES.java
      ${QBR_JAVA_SOURCE_DIR}/QjVersion.java
      ${QBR_JAVA_SOURCE_DIR}/ToolkitException.java
    OUTPUT_DIR ${CMAKE_BINARY_DIR}/java
    GENERATE_NATIVE_HEADERS quiblumo_java_native_headers
      DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/native-headers)

  # The natives and their support layer, in the shared library only (the
  # internal static library the C++ tests link has no use for them).
  add_library(qbr_jni_objects OBJECT
    jni/jni_support.cpp
    jni/jni_constants.cpp
    jni/jni_library_context.cpp
    jni/jni_fpe.cpp
    jni/jni_aes.cpp
    jni/jni_library_context_aes.cpp
    jni/jni_library_context_tarnix.cpp
    jni/jni_version.cpp)
  target_link_libraries(qbr_jni_objects PRIVATE quiblumo_java_native_headers OpenSSL::Crypto)
  target_sources(quiblumojava PRIVATE $<TARGET_OBJECTS:qbr_jni_objects>)
endfunction()
