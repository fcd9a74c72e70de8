add_library(murvik_polish STATIC
  ${CMAKE_CURRENT_LIST_DIR}/polish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_address.cpp
)
murvik_target_defaults(murvik_polish)
target_link_libraries(murvik_polish PUBLIC murvik_http murvik_util)
if(MURVIK_TEST_BUILD)
  target_compile_definitions(murvik_polish PRIVATE MURVIK_TEST_BUILD)
endif()
