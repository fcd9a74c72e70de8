# The program's start-up (target murvik_app): links the host, the dispatcher and every unit
# that fills the command table or the set-up hook.
add_library(murvik_app STATIC ${CMAKE_CURRENT_LIST_DIR}/run.cpp)
murvik_target_defaults(murvik_app)
target_link_libraries(murvik_app PUBLIC murvik_util murvik_settings murvik_dispatcher murvik_host
                                        murvik_config murvik_assets)

# Units link in as they land; each one's define switches its lines in run.cpp on. Checked
# once every fragment has been read, whatever the order of the fragments.
set(murvik_app_units
  murvik_state          MURVIK_HAVE_STATE
  murvik_secret_store   MURVIK_HAVE_SECRET_STORE
  # murvik_shell MURVIK_HAVE_SHELL: switched on once its setup_app links
  murvik_foundation_ops MURVIK_HAVE_FOUNDATION_OPS
  murvik_store_ops      MURVIK_HAVE_STORE_OPS
)
function(murvik_app_link_units)
  set(units ${murvik_app_units})
  while(units)
    list(POP_FRONT units unit define)
    if(TARGET ${unit})
      target_link_libraries(murvik_app PUBLIC ${unit})
      target_compile_definitions(murvik_app PRIVATE ${define})
    endif()
  endwhile()
endfunction()
cmake_language(DEFER CALL murvik_app_link_units)
