# The speech engine: model loading, GPU devices, transcription and the resampler.
include(${CMAKE_SOURCE_DIR}/third_party/whisper/whisper.cmake)

if(TARGET murvik_whisper_dep)
  add_library(murvik_engine STATIC
    ${CMAKE_CURRENT_LIST_DIR}/whisper_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resample.cpp
  )
  murvik_target_defaults(murvik_engine)
  # Bit-exact interpolation: no fused multiply-adds.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/resample.cpp PROPERTIES
                              COMPILE_OPTIONS -ffp-contract=off)
  target_link_libraries(murvik_engine PUBLIC murvik_util PRIVATE murvik_whisper_dep)
else()
  message(STATUS "murvik_engine: left out (no whisper.cpp)")
endif()
