if(TARGET murvik_engine)
  add_library(murvik_engine_ops STATIC ${CMAKE_CURRENT_LIST_DIR}/engine_operations.cpp)
  murvik_target_defaults(murvik_engine_ops)
  target_link_libraries(murvik_engine_ops PUBLIC murvik_engine murvik_state murvik_catalogue
                                                 murvik_settings)
endif()
