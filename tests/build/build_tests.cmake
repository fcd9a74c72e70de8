# The build's own promises: configure refuses a program without its speech engine unless
# asked for one.
add_test(NAME murvik_configure_without_engine
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/configure_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(murvik_configure_without_engine PROPERTIES LABELS build TIMEOUT 300)
