# Cameras on simulated HiCap, XeCap and USBCap boards record; the ring is read back by its byte
# layouts, ffprobe and ffmpeg decode each camera's pictures and find its own mark.
add_test(NAME capture_e2e_boards
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_boards.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(capture_e2e_boards PROPERTIES LABELS unit TIMEOUT 240 ENVIRONMENT "${DVR_TEST_ENV}")

# The README's example simulation file with one HiCap camera: the USBCap device without a camera
# does not keep the HiCap board from recording.
add_test(NAME capture_e2e_readme_sim
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_readme_sim.py $<TARGET_FILE:dvr_console>
          ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(capture_e2e_readme_sim PROPERTIES LABELS unit TIMEOUT 180 ENVIRONMENT "${DVR_TEST_ENV}")
