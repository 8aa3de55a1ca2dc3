# The CPU-drawn camera views on displays without usable X shared memory: a server without the
# extension, and one reached over TCP, which refuses a segment whose owner it cannot check.
foreach(_way "no_extension:DVR_XVFB_ARGS=-extension MIT-SHM" "over_tcp:DVR_DISPLAY_TCP=1")
  string(REPLACE ":" ";" _way ${_way})
  list(GET _way 0 _name)
  list(GET _way 1 _setting)
  # Beside the same tests on the ordinary display: shots of their own.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/screenshots/shm_view_${_name})
  add_test(NAME draw.shm_view_${_name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app/with_display.sh $<TARGET_FILE:draw_gui_tests>
                   --gtest_filter=Views/SharedMemoryView.*)
  set_tests_properties(draw.shm_view_${_name} PROPERTIES LABELS gui TIMEOUT 300
                       ENVIRONMENT "${_setting};DVR_TEST_NO_XSHM=1;${DVR_DISPLAY_TEST_ENV};DVR_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/shm_view_${_name}")
endforeach()
