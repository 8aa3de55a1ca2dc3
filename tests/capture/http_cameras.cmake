# The HTTP camera tests start the local snapshot camera with the same Python the build found.
foreach(_t capture_http_fetch_test capture_http_board_test capture_http_camera_test)
  if(TARGET ${_t})
    target_compile_definitions(${_t} PRIVATE DVR_PYTHON="${Python3_EXECUTABLE}")
  endif()
endforeach()

# A camera delivering 4096 x 4096 pictures is recorded at 1920 x 1920 within 300 MB.
add_test(NAME capture_e2e_http_large
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_http_large.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(capture_e2e_http_large PROPERTIES LABELS unit TIMEOUT 180 ENVIRONMENT "${DVR_TEST_ENV}")
