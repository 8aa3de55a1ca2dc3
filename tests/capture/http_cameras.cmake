# The HTTP camera tests start the local snapshot camera with the same Python the build found.
foreach(_t capture_http_fetch_test capture_http_board_test capture_http_camera_test)
  if(TARGET ${_t})
    target_compile_definitions(${_t} PRIVATE DVR_PYTHON="${Python3_EXECUTABLE}")
  endif()
endforeach()
