# Compiles mistakes.cpp (C++17 and C++20) and mistakes.c (C11) with -Wall -Wformat-security and
# checks that the compiler warns about a format on exactly the lines marked "warns".
# -D CXX=<compiler> -D CC=<compiler> -D SOURCE_DIR=<repository> -D HERE=<this folder>
set(includes
  -I${SOURCE_DIR}/platform/include -I${SOURCE_DIR}/logging/logger/include
  -I${SOURCE_DIR}/logging/targets/include -I${SOURCE_DIR}/service_framework/include)
set(failures "")

function(check compiler standard source)
  execute_process(
    COMMAND ${compiler} -std=${standard} -fsyntax-only -Wall -Wformat-security ${includes}
            ${HERE}/${source}
    RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output_out)
  string(APPEND output "${output_out}")
  file(STRINGS ${HERE}/${source} lines)
  set(number 0)
  set(want "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "(// warns|/\\* warns \\*/)$")
      list(APPEND want ${number})
    endif()
  endforeach()
  set(got "")
  string(REPLACE "\n" ";" output_lines "${output}")
  foreach(line IN LISTS output_lines)
    if(line MATCHES "${source}:([0-9]+):[0-9]+: warning: .*-Wformat")
      list(APPEND got ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES got)
  list(SORT got COMPARE NATURAL)
  list(SORT want COMPARE NATURAL)
  if(NOT result EQUAL 0 OR NOT got STREQUAL want)
    set(failures "${failures}\n${source} as ${standard}: warned on lines [${got}], want [${want}]; exit code ${result}\n${output}" PARENT_SCOPE)
  else()
    message(STATUS "${source} as ${standard}: a format warning on each of lines [${got}], no other")
  endif()
endfunction()

check(${CXX} c++17 mistakes.cpp)
check(${CXX} c++20 mistakes.cpp)
check(${CC} c11 mistakes.c)
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
