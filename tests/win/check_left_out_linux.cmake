cmake_minimum_required(VERSION 3.25)
# The Linux side of the Windows DLL's export list
# (cmake -DLIBRARY=<libquiblumojava.so> -DOBJECTS=<qbr_objects dir> -DLEFT_OUT=<left_out_exports.txt>
#        -DWINDOWS_CMAKE=<windows.cmake> -P check_left_out_linux.cmake).
# The DLL exports what the shared library exports, less the names of
# LEFT_OUT (checked on Windows by check_pe_tables.cmake).  Here:
#   - every name LEFT_OUT gives is one the shared library exports (no stale
#     entry), and each has a reason;
#   - every name the shared library exports from a source the Windows build
#     leaves out (windows.cmake's QBR_WINDOWS_LEFT_OUT, its Linux object
#     under OBJECTS) is in LEFT_OUT, so a name the DLL lacks is never lacking
#     unnoticed.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exported_names.cmake)
qbr_exported_names(exported "[ \t][A-Za-z_][A-Za-z0-9_]*\n" COMMAND nm -D --defined-only ${LIBRARY})

file(STRINGS ${LEFT_OUT} lines)
set(left_out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\t(.+)$")
    message(FATAL_ERROR "${LEFT_OUT}: not a name, a tab and a reason: ${line}")
  endif()
  if(NOT CMAKE_MATCH_1 IN_LIST exported)
    message(FATAL_ERROR "${CMAKE_MATCH_1} is listed as left out of the DLL but the shared library does not export it")
  endif()
  list(APPEND left_out ${CMAKE_MATCH_1})
endforeach()

# The sources of the QBR_WINDOWS_LEFT_OUT blocks of windows.cmake.
file(STRINGS ${WINDOWS_CMAKE} cmake_lines)
set(inside FALSE)
set(sources "")
foreach(line IN LISTS cmake_lines)
  if(line MATCHES "^(set|list\\(APPEND)[ (]*QBR_WINDOWS_LEFT_OUT")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^\\)")
    set(inside FALSE)
  elseif(inside AND line MATCHES "^[ \t]+([A-Za-z0-9_./-]+\\.(cpp|c))[ \t]*$")
    list(APPEND sources ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no left-out source read from ${WINDOWS_CMAKE}")
endif()
# One nm for all the objects (-A: each line starts with its object's path).
set(objects "")
foreach(source IN LISTS sources)
  if(EXISTS ${OBJECTS}/${source}.o) # else a source of no Linux library object
    list(APPEND objects ${OBJECTS}/${source}.o)
  endif()
endforeach()
set(missing "")
if(objects)
  execute_process(COMMAND nm -A --defined-only -g ${objects} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on the left-out objects")
  endif()
  string(REPLACE "\n" ";" symbol_lines "${symbols}")
  foreach(line IN LISTS symbol_lines)
    if(line MATCHES "^${OBJECTS}/(.+)\\.o:[0-9a-fA-F ]* [A-Za-z] ([A-Za-z_][A-Za-z0-9_]*)$")
      set(source ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
      if(name IN_LIST exported AND NOT name IN_LIST left_out)
        list(APPEND missing "${name} (${source})")
      endif()
    endif()
  endforeach()
endif()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "exported on Linux from sources the DLL leaves out, but not in ${LEFT_OUT}:\n  ${missing}")
endif()
list(LENGTH left_out n)
message(STATUS "${n} names left out of the DLL, each exported on Linux; ${count} left-out sources checked")
