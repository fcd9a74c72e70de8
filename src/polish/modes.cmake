add_library(murvik_modes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/modes.cpp
)
murvik_target_defaults(murvik_modes)
target_link_libraries(murvik_modes PUBLIC murvik_util)
