add_library(murvik_state STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_stream_slot.cpp
)
murvik_target_defaults(murvik_state)
target_link_libraries(murvik_state PUBLIC murvik_util murvik_settings)
