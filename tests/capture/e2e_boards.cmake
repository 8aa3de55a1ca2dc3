# Cameras on simulated HiCap, XeCap and USBCap boards record; the ring is read back by its byte
# layouts, ffprobe and ffmpeg decode each camera's pictures and find its own mark.
add_test(NAME capture_e2e_boards
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_boards.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(capture_e2e_boards PROPERTIES LABELS unit TIMEOUT 240 ENVIRONMENT "${DVR_TEST_ENV}")
