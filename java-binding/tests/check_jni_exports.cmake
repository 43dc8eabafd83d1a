cmake_minimum_required(VERSION 3.25)
# The natives of the Java binding
# (cmake -DLIBRARY=... -DLIST=... -DHEADER=... -P check_jni_exports.cmake):
# the names of LIST (one Java_... name a line, # comments) are exactly the
# Java_ symbols that nm -D --defined-only shows for LIBRARY, and exactly
# the natives the javac-generated HEADER declares.  With -DOBJDUMP=... the
# LIBRARY is the Windows DLL, whose export table objdump -p prints.
file(STRINGS ${LIST} listed REGEX "^Java_")
list(SORT listed)
list(LENGTH listed listed_count)
list(REMOVE_DUPLICATES listed)
list(LENGTH listed unique_count)
if(NOT listed_count EQUAL unique_count)
  message(FATAL_ERROR "${LIST} names a native twice")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exported_names.cmake)
if(OBJDUMP)
  # Lines of the export name table: "\t[ 123] Name" (the brackets stay
  # out of the match: CMake lists do not split inside them).  The name
  # ends its line: a decorated name (Java_...@16) is not the native.
  qbr_exported_names(exported "[ \t]Java_[A-Za-z0-9_]+\n" COMMAND ${OBJDUMP} -p ${LIBRARY})
else()
  qbr_exported_names(exported "[ \t]Java_[A-Za-z0-9_]+" COMMAND nm -D --defined-only ${LIBRARY})
endif()
list(SORT exported)

file(READ ${HEADER} header)
string(REGEX MATCHALL "JNICALL Java_[A-Za-z0-9_]+" declared "${header}")
list(TRANSFORM declared REPLACE "^JNICALL " "")
list(SORT declared)

function(compare what names)
  set(missing ${listed})
  list(REMOVE_ITEM missing ${names})
  set(extra ${names})
  list(REMOVE_ITEM extra ${listed})
  if(missing OR extra)
    string(REPLACE ";" "\n  " missing "${missing}")
    string(REPLACE ";" "\n  " extra "${extra}")
    message(FATAL_ERROR "${what} differs from the list:\n listed, not there:\n  ${missing}\n there, not listed:\n  ${extra}")
  endif()
endfunction()
compare("the library's exports" "${exported}")
compare("the generated header" "${declared}")
message(STATUS "${listed_count} natives listed, exported and declared")
