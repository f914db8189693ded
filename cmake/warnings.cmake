# Warning flags for every target of the project; OL_WERROR turns them into errors (CI does). For
# C and C++ only: a target may hold resource scripts, whose compiler takes none of them.
# A format that does not fit its values, or a non-literal format with no values (a tag left out
# of Warn/Error/Fatal), is an error in every build: the printf-style declarations carry the
# format attribute, and such a call is a crash waiting for its input. A function that hands its
# format on carries the attribute too (GCC's -Wsuggest-attribute=format finds one that does not).
function(ol_set_warnings target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wshadow;-Wformat=2;-Wno-format-nonliteral>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror=format;-Werror=format-security;-Werror=format-extra-args>")
  if(OL_WERROR)
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror>")
  endif()
endfunction()
