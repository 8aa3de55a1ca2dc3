if(TARGET diskprep)
  add_test(NAME diskprep.program
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../app/with_display.sh ${CMAKE_CURRENT_LIST_DIR}/diskprep_program.sh
            $<TARGET_FILE:diskprep> $<TARGET_FILE:DVR>)
  set_tests_properties(diskprep.program PROPERTIES LABELS gui TIMEOUT 240 ENVIRONMENT "${DVR_DISPLAY_TEST_ENV}")
endif()
