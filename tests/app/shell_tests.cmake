murvik_add_test(setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS murvik_app)

murvik_add_test(settings_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_test.cpp
  LIBS murvik_app)

murvik_add_test(diagnostics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp
  LIBS murvik_app)

# The command-table entries over the real services, the speech engine among them.
if(MURVIK_WHISPER)
  murvik_generated_model(murvik_shell_tiny_model murvik_shell_tiny_target tiny 25)

  murvik_add_test(settings_commands_operations_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_operations_test.cpp
    LIBS murvik_app)
  target_compile_definitions(settings_commands_operations_test PRIVATE
    MURVIK_SHELL_TINY_MODEL="${murvik_shell_tiny_model}")
  add_dependencies(settings_commands_operations_test ${murvik_shell_tiny_target})
endif()
