add_library(murvik_catalogue STATIC
  ${CMAKE_CURRENT_LIST_DIR}/catalogue.cpp
)
murvik_target_defaults(murvik_catalogue)
target_link_libraries(murvik_catalogue PUBLIC murvik_util murvik_settings)
if(MURVIK_TEST_BUILD)
  target_compile_definitions(murvik_catalogue PRIVATE MURVIK_TEST_BUILD)
endif()
