# Thread-local keys across threads: deletion while other threads hold values,
# thread ends racing the deletion.  Labelled threads: runs under
# ThreadSanitizer.  Paths from this list's own directory.
qbr_add_test(thread_keys_test LABEL threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/thread_keys_test.cpp)
