# Warning flags for every target of the project; OL_WERROR turns them into errors (CI does). For
# C and C++ only: a target may hold resource scripts, whose compiler takes none of them.
function(ol_set_warnings target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wshadow;-Wformat=2;-Wno-format-nonliteral>")
  if(OL_WERROR)
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
  endif()
endfunction()
