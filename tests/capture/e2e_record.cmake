# The recorder records from a start-up script; the ring is read back by its byte layouts and ffprobe.
add_test(NAME capture_e2e_record
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_record.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(capture_e2e_record PROPERTIES LABELS unit TIMEOUT 180 ENVIRONMENT "${DVR_TEST_ENV}")
