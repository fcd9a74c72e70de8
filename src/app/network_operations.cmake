add_library(murvik_network_ops STATIC
  ${CMAKE_CURRENT_LIST_DIR}/network_operations.cpp
)
murvik_target_defaults(murvik_network_ops)
target_link_libraries(murvik_network_ops PUBLIC murvik_catalogue murvik_download murvik_polish
                                                murvik_settings murvik_util)
