murvik_add_test(murvik_assets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  LIBS murvik_ui)

# The front end's own tests, one ctest per file: the bridge bindings, the built page's boot
# by window label, and the units and views against a fake host (.jsx compiled on load).
find_program(MURVIK_NODE node REQUIRED)
file(GLOB murvik_ui_test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/test/*.test.js)
foreach(file IN LISTS murvik_ui_test_files)
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME ui_${name}
           COMMAND ${MURVIK_NODE} --import ${CMAKE_SOURCE_DIR}/ui/test/register-jsx.mjs --test ${file}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui_${name} PROPERTIES LABELS unit
    ENVIRONMENT MURVIK_UI_DIST=${CMAKE_BINARY_DIR}/ui/dist)
endforeach()
