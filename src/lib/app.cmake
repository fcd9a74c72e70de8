add_library(murvik_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/run.cpp
)
murvik_target_defaults(murvik_app)
target_link_libraries(murvik_app PUBLIC murvik_util)
