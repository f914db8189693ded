# How the Windows programs are built for shipping, and the product's generated version header.
#
# Debug information in every build type: the program is stripped after the link and its debug
# information kept in a separate file (invoker/CMakeLists.txt), which is of use only if it covers
# our code; GCC generates the same code with and without -g.
#
# Reproducible bytes: the same sources give the same files in any folder. The source folder is
# written as "." and the build folder (the compiler's working folder) as "build" into debug
# information and __FILE__; the build folder's map comes last, since GCC tries the last given
# first and build/ may lie inside the source tree. The linker writes no time stamp into the PE
# header (it would be the time of the link).
if(WIN32)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-g>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The version header generated from the project's version, for the code and the resources.
set(OL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ol_version.h.in ${OL_GENERATED_DIR}/ol_version.h @ONLY)
