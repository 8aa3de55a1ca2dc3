add_test(NAME app.dvr_start_stop
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${CMAKE_CURRENT_LIST_DIR}/dvr_start_stop.sh $<TARGET_FILE:DVR>)
set_tests_properties(app.dvr_start_stop PROPERTIES LABELS gui TIMEOUT 180
  ENVIRONMENT "${DVR_DISPLAY_TEST_ENV}")

# Presses a key on the display for the program tests.
add_executable(dvr_send_key ${CMAKE_CURRENT_LIST_DIR}/send_key.cpp)
target_link_libraries(dvr_send_key PRIVATE wx_gui)
add_test(NAME app.dvr_windows
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${CMAKE_CURRENT_LIST_DIR}/dvr_windows.sh $<TARGET_FILE:DVR>
          $<TARGET_FILE:dvr_send_key> ${CMAKE_BINARY_DIR}/data)
set_tests_properties(app.dvr_windows PROPERTIES LABELS gui TIMEOUT 240
  ENVIRONMENT "${DVR_DISPLAY_TEST_ENV};DVR_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/app")

# SIGTERM ends the real recorder whatever is open, and a recorder on damaged stores records and stops.
foreach(_script dvr_signal_stop dvr_damaged_stores)
  add_test(NAME app.${_script}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/${_script}.py
            $<TARGET_FILE:DVR> $<TARGET_FILE:dvr_send_key> ${CMAKE_BINARY_DIR}/data)
  set_tests_properties(app.${_script} PROPERTIES LABELS gui TIMEOUT 300
    ENVIRONMENT "${DVR_DISPLAY_TEST_ENV};DVR_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/app")
endforeach()

# The real recorder on a small disk of its own that fills: skipped where no private tmpfs mounts.
add_test(NAME app.dvr_full_disk
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/dvr_full_disk.py
          $<TARGET_FILE:DVR> $<TARGET_FILE:dvr_send_key> ${CMAKE_BINARY_DIR}/data)
set_tests_properties(app.dvr_full_disk PROPERTIES LABELS gui TIMEOUT 400 SKIP_RETURN_CODE 77
  ENVIRONMENT "${DVR_DISPLAY_TEST_ENV}")

# The real recorder while its system clock steps back and ahead across a ring wrap, stopped by
# SIGTERM and SIGKILL and started again: nothing it recorded is overwritten or hidden.
add_test(NAME app.dvr_clock_steps
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/dvr_clock_steps.py
          $<TARGET_FILE:DVR> $<TARGET_FILE:dvr_send_key> ${CMAKE_BINARY_DIR}/data)
set_tests_properties(app.dvr_clock_steps PROPERTIES LABELS gui TIMEOUT 600
  ENVIRONMENT "${DVR_DISPLAY_TEST_ENV}")

# The real recorder with a camera that records only on motion, killed a second after a pause of
# 20 s (the first frame after it on a new page, and on the same page); and on a store whose state
# folder cannot be written after a clean stop. Nothing recorded before the kill is lost or hidden.
foreach(_script dvr_motion_pause dvr_read_only_state)
  add_test(NAME app.${_script}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/${_script}.py
            $<TARGET_FILE:DVR> $<TARGET_FILE:dvr_send_key> ${CMAKE_BINARY_DIR}/data)
  set_tests_properties(app.${_script} PROPERTIES LABELS gui TIMEOUT 400 SKIP_RETURN_CODE 77
    ENVIRONMENT "${DVR_DISPLAY_TEST_ENV}")
endforeach()
