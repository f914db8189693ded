# Warning flags for every target of the project; OL_WERROR turns them into errors (CI does).
function(ol_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2 -Wno-format-nonliteral)
  if(OL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
