murvik_add_test(murvik_assets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  LIBS murvik_assets)

# The front end's own tests: the bridge bindings, and the built page's boot by window label.
find_program(MURVIK_NODE node REQUIRED)
add_test(NAME ui_front_end_tests COMMAND ${MURVIK_NODE} --test ${CMAKE_SOURCE_DIR}/ui/test/)
set_tests_properties(ui_front_end_tests PROPERTIES LABELS unit
  ENVIRONMENT MURVIK_UI_DIST=${CMAKE_BINARY_DIR}/ui/dist)
