murvik_add_test(setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS murvik_shell_core murvik_facilities)

murvik_add_test(settings_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_test.cpp
  LIBS murvik_shell_core murvik_settings murvik_facilities)

murvik_add_test(diagnostics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp
  LIBS murvik_shell_core murvik_settings murvik_catalogue)

# The command-table entries over the real services, once all of them are in the build.
if(TARGET murvik_engine AND TARGET murvik_stores AND TARGET murvik_catalogue AND
   TARGET murvik_tray AND TARGET murvik_facilities)
  murvik_generated_model(murvik_shell_tiny_model murvik_shell_tiny_target tiny 25)

  murvik_add_test(settings_commands_operations_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_operations_test.cpp
    LIBS murvik_shell murvik_facilities)
  target_compile_definitions(settings_commands_operations_test PRIVATE
    MURVIK_SHELL_TINY_MODEL="${murvik_shell_tiny_model}")
  add_dependencies(settings_commands_operations_test ${murvik_shell_tiny_target})
endif()
