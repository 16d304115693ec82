# veltra_add_module(<name> OBJECTS <object file>...)
#
# Makes a host plug-in file <name>.p in the build directory: a MODULE library without the "lib"
# prefix, hidden visibility, and a linker version script that leaves exactly one exported symbol,
# the module descriptor _mod_descrip.
function(veltra_add_module name)
  cmake_parse_arguments(ARG "" "" "OBJECTS" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(WRITE ${script} "{\n  global: _mod_descrip;\n  local: *;\n};\n")
  add_library(${name}_module MODULE ${ARG_OBJECTS})
  target_link_libraries(${name}_module PRIVATE veltra_flags)
  target_link_options(${name}_module PRIVATE
    -Wl,--version-script=${script} -Wl,--no-undefined)
  set_target_properties(${name}_module PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    SUFFIX ".p"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
endfunction()
