add_library(murvik_polish STATIC
  ${CMAKE_CURRENT_LIST_DIR}/polish.cpp
)
murvik_target_defaults(murvik_polish)
target_link_libraries(murvik_polish PUBLIC murvik_http murvik_util)
