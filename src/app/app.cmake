# The program's start-up (target murvik_app): links the host, the dispatcher and every unit
# that fills the command table or the set-up hook.
add_library(murvik_app STATIC ${CMAKE_CURRENT_LIST_DIR}/run.cpp)
murvik_target_defaults(murvik_app)
target_link_libraries(murvik_app PUBLIC murvik_util murvik_settings murvik_dispatcher murvik_host
                                        murvik_config murvik_assets murvik_shell_core)

# Units link in as they land; each one's define switches its lines in run.cpp on.
set(murvik_app_units
  murvik_state          MURVIK_HAVE_STATE
  murvik_secret_store   MURVIK_HAVE_SECRET_STORE
  murvik_shell_services MURVIK_HAVE_SHELL
  murvik_foundation_ops MURVIK_HAVE_FOUNDATION_OPS
  murvik_store_ops      MURVIK_HAVE_STORE_OPS
  murvik_network_ops    MURVIK_HAVE_NETWORK_OPS
  murvik_engine_ops     MURVIK_HAVE_ENGINE_OPS
  murvik_dictation_ops  MURVIK_HAVE_DICTATION_OPS
)
# The units that need the speech engine; only these may be missing, and only on request.
set(murvik_app_engine_units murvik_engine_ops murvik_shell_services)
function(murvik_app_link_units)
  set(units ${murvik_app_units})
  while(units)
    list(POP_FRONT units unit define)
    if(TARGET ${unit})
      target_link_libraries(murvik_app PUBLIC ${unit})
      target_compile_definitions(murvik_app PRIVATE ${define})
    elseif(NOT MURVIK_WHISPER AND unit IN_LIST murvik_app_engine_units)
      message(STATUS "murvik: ${unit} left out (built with -DMURVIK_WHISPER=OFF)")
    else()
      # A program without one of its units would answer "not available in this build".
      message(FATAL_ERROR "murvik: the unit ${unit} cannot be built; see the messages above "
                          "for what is missing")
    endif()
  endwhile()
endfunction()
# Some units create their targets in deferred calls of their own; deferring once more puts
# this check after all of them, whatever the order of the fragments.
function(murvik_app_defer_link)
  cmake_language(DEFER CALL murvik_app_link_units)
endfunction()
cmake_language(DEFER CALL murvik_app_defer_link)
