# Start and stop of a dictation, and delivery of its text, on injected services.
add_library(murvik_dictation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delivery.cpp
)
murvik_target_defaults(murvik_dictation)
target_link_libraries(murvik_dictation PUBLIC murvik_util murvik_state murvik_capture)

# The desktop's clipboard (GTK) and key synthesis (XTest).
pkg_check_modules(MURVIK_DELIVERY_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 x11 xtst)
add_library(murvik_delivery STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/gtk_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/xtest_keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/main_loop_timer.cpp
)
murvik_target_defaults(murvik_delivery)
target_link_libraries(murvik_delivery PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_DELIVERY_DEPS)
