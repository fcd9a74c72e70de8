pkg_check_modules(MURVIK_PULSE REQUIRED IMPORTED_TARGET libpulse)
add_library(murvik_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/audio_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/pulse_capture.cpp
)
murvik_target_defaults(murvik_capture)
target_link_libraries(murvik_capture PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_PULSE)
