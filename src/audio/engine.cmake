# The speech engine: model loading, GPU devices, transcription and the resampler.
include(${CMAKE_SOURCE_DIR}/third_party/whisper/whisper.cmake)

if(TARGET murvik_whisper_dep)
  add_library(murvik_engine STATIC
    ${CMAKE_CURRENT_LIST_DIR}/whisper_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_loading.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resample.cpp
  )
  murvik_target_defaults(murvik_engine)
  # Bit-exact interpolation: no fused multiply-adds.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/resample.cpp PROPERTIES
                              COMPILE_OPTIONS -ffp-contract=off)
  target_link_libraries(murvik_engine PUBLIC murvik_util PRIVATE murvik_model_file murvik_whisper_dep)
  if(MURVIK_TEST_BUILD)
    # Only the load gate of the test build; the rest of the engine is the release's.
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/model_loading.cpp PROPERTIES
                                COMPILE_DEFINITIONS MURVIK_TEST_BUILD)
  endif()
else()
  message(STATUS "murvik_engine: left out (no whisper.cpp)")
endif()

# murvik_generated_model(<path-var> <target-var> SIZE BIAS): a ggml model with random weights
# from scripts/gen-ggml-model.py, made at build time once per build tree for each size and
# end-of-text bias, however many tests and benchmarks use it.
function(murvik_generated_model path_var target_var size bias)
  set(path ${CMAKE_BINARY_DIR}/fixtures/models/${size}-eot${bias}.bin)
  set(target murvik_model_${size}_eot${bias})
  if(NOT TARGET ${target})
    add_custom_command(
      OUTPUT ${path}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fixtures/models
      COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py ${path} --size ${size}
              --eot-bias ${bias}
      DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-ggml-model.py
      COMMENT "Generating a ${size} model (end-of-text bias ${bias})")
    add_custom_target(${target} DEPENDS ${path})
  endif()
  set(${path_var} ${path} PARENT_SCOPE)
  set(${target_var} ${target} PARENT_SCOPE)
endfunction()
