murvik_add_test(setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS murvik_shell_core murvik_facilities)

murvik_add_test(settings_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_test.cpp
  LIBS murvik_shell_core murvik_settings murvik_facilities)

murvik_add_test(diagnostics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test.cpp
  LIBS murvik_shell_core murvik_settings murvik_catalogue)
