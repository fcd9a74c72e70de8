add_library(murvik_util STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unicode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp
)
murvik_target_defaults(murvik_util)
target_include_directories(murvik_util PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(murvik_util PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
