# The dictation commands on the program's own capture, engine, stores, polish and desktop.
add_library(murvik_dictation_ops STATIC ${CMAKE_CURRENT_LIST_DIR}/dictation_operations.cpp)
murvik_target_defaults(murvik_dictation_ops)
target_link_libraries(murvik_dictation_ops PUBLIC murvik_dictation murvik_delivery murvik_capture
                                                  murvik_state murvik_modes murvik_polish
                                                  murvik_stores murvik_util)
# The engine is optional (no whisper.cpp, no engine): checked once every fragment is read.
function(murvik_dictation_ops_link_engine)
  if(TARGET murvik_engine)
    target_link_libraries(murvik_dictation_ops PUBLIC murvik_engine)
    target_compile_definitions(murvik_dictation_ops PRIVATE MURVIK_HAVE_ENGINE)
  endif()
endfunction()
cmake_language(DEFER CALL murvik_dictation_ops_link_engine)
