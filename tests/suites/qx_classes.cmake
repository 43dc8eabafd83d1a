# The C++ classes of the QX namespace (java-binding/qx): exceptions, byte
# buffers, the library-context, FPE and version classes, against a
# scripted stand-in for the Lumo C functions and offline over the local
# test key server's files.  Paths from this list's own directory.
qbr_add_test(qx_exception_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_exception_test.cpp)
qbr_add_test(qx_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_data_test.cpp)
qbr_add_test(qx_fake_lumo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_fake_lumo_test.cpp)
qbr_add_test(qx_print_data_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_print_data_test.cpp)
qbr_add_test(qx_classes_offline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_classes_offline_test.cpp)
target_compile_definitions(qx_classes_offline_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_classes_offline_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
# The offline cases need the local test key server's files.
set(QBR_QX_CLASSES_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/qx_classes_fixture.cmake)
file(WRITE ${QBR_QX_CLASSES_FIXTURE_FILE} "
foreach(test_name IN LISTS ${qx_classes_offline_test_EXECUTABLE}_TESTS)
  if(test_name MATCHES \"\\\\.QxOffline[A-Za-z]*\\\\.\")
    set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_QX_CLASSES_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${qx_classes_offline_test_EXECUTABLE} localtest_ksinfo)
qbr_add_test(qx_fpe_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_fpe_threads_test.cpp)
target_compile_definitions(qx_fpe_threads_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_fpe_threads_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
set(QBR_QX_THREADS_FIXTURE_FILE ${CMAKE_CURRENT_BINARY_DIR}/qx_classes_threads_fixture.cmake)
file(WRITE ${QBR_QX_THREADS_FIXTURE_FILE} "
foreach(test_name IN LISTS ${qx_fpe_threads_test_EXECUTABLE}_TESTS)
  set_tests_properties(\"\${test_name}\" PROPERTIES FIXTURES_REQUIRED localtest_ksinfo)
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QBR_QX_THREADS_FIXTURE_FILE})
set_property(GLOBAL APPEND PROPERTY QBR_TEST_FIXTURES_OF_${qx_fpe_threads_test_EXECUTABLE} localtest_ksinfo)
# The classes through the shared library (or the DLL) alone, as a C++ program
# links them: their exceptions are caught across the library's boundary.
add_executable(qx_classes_shared_test ${CMAKE_CURRENT_LIST_DIR}/../c_api/qx_classes_shared_test.cpp)
target_link_libraries(qx_classes_shared_test PRIVATE quiblumojava)
add_test(NAME qx_classes_shared_test COMMAND qx_classes_shared_test)
set_tests_properties(qx_classes_shared_test PROPERTIES LABELS c_api)
# Reads the class's constants before including the C headers whose macros
# share their names: compiled alone.
qbr_add_test(qx_constants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_constants_test.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../unit/qx_constants_test.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(qx_fake_lumo_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
# The AES members against the stand-in and offline.
qbr_add_test(qx_aes_fake_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_aes_fake_test.cpp)
target_include_directories(qx_aes_fake_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
qbr_add_test(qx_aes_offline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_aes_offline_test.cpp)
target_compile_definitions(qx_aes_offline_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_aes_offline_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
qbr_add_test(qx_aes_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_aes_threads_test.cpp)
target_compile_definitions(qx_aes_threads_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_aes_threads_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
# QX::AES through the shared library alone.
add_executable(qx_aes_shared_test ${CMAKE_CURRENT_LIST_DIR}/../c_api/qx_aes_shared_test.cpp)
target_link_libraries(qx_aes_shared_test PRIVATE quiblumojava)
add_test(NAME qx_aes_shared_test COMMAND qx_aes_shared_test)
set_tests_properties(qx_aes_shared_test PROPERTIES LABELS c_api)
# The secure-file members against the stand-in.
qbr_add_test(qx_tarnix_fake_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_tarnix_fake_test.cpp)
target_include_directories(qx_tarnix_fake_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
# The secure-file members offline over the real Lumo API (fixture: the
# QxOffline rule above).
qbr_add_test(qx_tarnix_offline_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_tarnix_offline_test.cpp)
target_compile_definitions(qx_tarnix_offline_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_tarnix_offline_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
# Eight threads on one context through the secure-file members.
qbr_add_test(qx_tarnix_threads_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/qx_tarnix_threads_test.cpp)
target_compile_definitions(qx_tarnix_threads_test PRIVATE QBR_LOCALTEST_KSINFO_DIR="${QBR_LOCALTEST_KSINFO_DIR}")
target_include_directories(qx_tarnix_threads_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
