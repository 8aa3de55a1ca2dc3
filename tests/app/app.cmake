add_test(NAME app.dvr_start_stop
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${CMAKE_CURRENT_LIST_DIR}/dvr_start_stop.sh $<TARGET_FILE:DVR>)
set_tests_properties(app.dvr_start_stop PROPERTIES LABELS gui TIMEOUT 180
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
