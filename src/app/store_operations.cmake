add_library(murvik_store_ops STATIC
  ${CMAKE_CURRENT_LIST_DIR}/store_operations.cpp
)
murvik_target_defaults(murvik_store_ops)
target_link_libraries(murvik_store_ops PUBLIC murvik_stores murvik_util)
