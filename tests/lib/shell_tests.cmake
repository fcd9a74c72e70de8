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
  set(murvik_shell_fixtures ${CMAKE_BINARY_DIR}/fixtures/shell)
  add_custom_command(
    OUTPUT ${murvik_shell_fixtures}/tiny.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${murvik_shell_fixtures}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py ${murvik_shell_fixtures}/tiny.bin
            --size tiny --eot-bias 25
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py
    COMMENT "Generating a tiny model for the settings commands")
  add_custom_target(murvik_shell_fixtures DEPENDS ${murvik_shell_fixtures}/tiny.bin)

  murvik_add_test(settings_commands_operations_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_commands_operations_test.cpp
    LIBS murvik_shell murvik_facilities)
  target_compile_definitions(settings_commands_operations_test PRIVATE
    MURVIK_SHELL_TINY_MODEL="${murvik_shell_fixtures}/tiny.bin")
  add_dependencies(settings_commands_operations_test murvik_shell_fixtures)
endif()
