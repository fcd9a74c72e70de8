add_library(murvik_foundation_ops STATIC ${CMAKE_CURRENT_LIST_DIR} / foundation_operations.cpp)
    murvik_target_defaults(murvik_foundation_ops)
        target_link_libraries(murvik_foundation_ops PUBLIC murvik_util murvik_state murvik_modes)
