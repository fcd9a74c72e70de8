# The end-to-end suite: the real program (test build only, where WebKit automation is
# allowed) driven through WebKitWebDriver by selenium-webdriver under node's test runner.
# Run inside scripts/with-test-env, which gives the display, bus, keyring and sound server.
if(MURVIK_TEST_BUILD)
  find_program(MURVIK_NODE node REQUIRED)
  find_program(MURVIK_NPM npm REQUIRED)
  find_program(MURVIK_WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
  set(murvik_e2e_dir ${CMAKE_CURRENT_LIST_DIR})

  add_test(NAME murvik_e2e_deps COMMAND ${MURVIK_NPM} ci --no-audit --no-fund
           WORKING_DIRECTORY ${murvik_e2e_dir})
  set_tests_properties(murvik_e2e_deps PROPERTIES FIXTURES_SETUP murvik_e2e LABELS e2e)

  # A generated model for the suites that dictate for real.
  set(murvik_e2e_model_env "")
  if(MURVIK_WHISPER)
    murvik_generated_model(murvik_e2e_tiny_model murvik_e2e_tiny_target tiny 25)
    add_custom_target(murvik_e2e_fixtures ALL)
    add_dependencies(murvik_e2e_fixtures ${murvik_e2e_tiny_target})
    set(murvik_e2e_model_env ";MURVIK_E2E_TINY_MODEL=${murvik_e2e_tiny_model}")
  endif()

  file(GLOB murvik_e2e_files CONFIGURE_DEPENDS ${murvik_e2e_dir}/*.test.mjs)
  foreach(file IN LISTS murvik_e2e_files)
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME murvik_e2e_${name}
             COMMAND ${MURVIK_NODE} --test --test-concurrency=1 ${file}
             WORKING_DIRECTORY ${murvik_e2e_dir})
    set_tests_properties(murvik_e2e_${name} PROPERTIES
      FIXTURES_REQUIRED murvik_e2e
      LABELS e2e
      TIMEOUT 300
      ENVIRONMENT "MURVIK_BINARY=$<TARGET_FILE:murvik>;MURVIK_UI_DIST=${CMAKE_BINARY_DIR}/ui/dist${murvik_e2e_model_env}")
  endforeach()
  # Whole dictations through the speech engine take longer on a loaded machine.
  if(TEST murvik_e2e_dictation)
    set_tests_properties(murvik_e2e_dictation PROPERTIES TIMEOUT 900)
  endif()
  # Three launches of the program, each on a display of its own.
  if(TEST murvik_e2e_overlay_screen)
    set_tests_properties(murvik_e2e_overlay_screen PROPERTIES TIMEOUT 600)
  endif()
  # Tests that play speech into the session's one sink take turns with the capture tests,
  # which compare what they record with what they played.
  foreach(name IN ITEMS dictation journal_dictionary)
    if(TEST murvik_e2e_${name})
      set_tests_properties(murvik_e2e_${name} PROPERTIES RESOURCE_LOCK murvik_speaker)
    endif()
  endforeach()
endif()
