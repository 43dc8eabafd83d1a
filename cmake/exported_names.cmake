# qbr_exported_names(<out> <regex> COMMAND <program> <args>...), for the
# scripts (cmake -P) that check a library's symbols: runs the program (nm,
# objdump), stops with "<program> failed on <last argument>" when it fails,
# and sets <out> to the matches of <regex> in what it prints, each stripped
# of the blanks and line end the regex takes in.
function(qbr_exported_names out regex)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(GET arg_COMMAND 0 program)
    list(GET arg_COMMAND -1 target)
    get_filename_component(program ${program} NAME)
    message(FATAL_ERROR "${program} failed on ${target}")
  endif()
  string(REGEX MATCHALL "${regex}" names "${dump}")
  list(TRANSFORM names STRIP)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
