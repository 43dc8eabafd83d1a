# The Java FPE and AES benchmarks (Linux, where the Java binding is
# built): Java programs, not Google Benchmarks, that time FPE.Protect and
# AES.Protect beside the C calls looped in C on equal objects
# (libqbrjavabench).  Run them with bench/java/run_fpe_bench.sh BUILD-DIR
# and bench/java/run_aes_bench.sh BUILD-DIR.  Paths from this list's own
# directory.
if(TARGET quiblumo_java)
  find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
  include(UseJava)
  set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -encoding UTF-8 -Xlint:all -Werror)
  add_jar(quiblumo_java_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../java/com/corvane/toolkit/FpeBench.java
            ${CMAKE_CURRENT_LIST_DIR}/../java/com/corvane/toolkit/AesBench.java
            ${CMAKE_CURRENT_LIST_DIR}/../java/com/corvane/toolkit/TarnixBench.java
    INCLUDE_JARS quiblumo_java quiblumo_java_example
    OUTPUT_DIR ${CMAKE_BINARY_DIR}/java
    GENERATE_NATIVE_HEADERS quiblumo_java_bench_native_headers
      DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/java-bench-native-headers)
  add_library(qbrjavabench SHARED ${CMAKE_CURRENT_LIST_DIR}/../java/fpe_bench_natives.cpp
              ${CMAKE_CURRENT_LIST_DIR}/../java/aes_bench_natives.cpp
              ${CMAKE_CURRENT_LIST_DIR}/../java/tarnix_bench_natives.cpp)
  # the natives' shared helpers live beside the test natives
  target_include_directories(qbrjavabench PRIVATE ${JAVA_INCLUDE_PATH} ${JAVA_INCLUDE_PATH2}
                             ${PROJECT_SOURCE_DIR}/java-binding/tests/native)
  target_link_libraries(qbrjavabench PRIVATE quiblumojava quiblumo_java_bench_native_headers)
  set_target_properties(qbrjavabench PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_custom_target(qbr_bench_java_fpe
    DEPENDS quiblumo_java quiblumo_java_example quiblumo_java_bench quiblumolocaltest qbrjavabench quiblumojava)
endif()
# The Java AES benchmark, the same way (bench/java/run_aes_bench.sh).
if(TARGET qbrjavabench)
  add_custom_target(qbr_bench_java_aes
    DEPENDS quiblumo_java quiblumo_java_example quiblumo_java_bench quiblumolocaltest qbrjavabench quiblumojava)
endif()
# The Java secure-file benchmark, the same way (bench/java/run_tarnix_bench.sh).
if(TARGET qbrjavabench)
  add_custom_target(qbr_bench_java_tarnix
    DEPENDS quiblumo_java quiblumo_java_example quiblumo_java_bench quiblumolocaltest qbrjavabench quiblumojava)
endif()
