add_library(murvik_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
)
murvik_target_defaults(murvik_shell)
target_link_libraries(murvik_shell PUBLIC murvik_util murvik_state murvik_settings)
