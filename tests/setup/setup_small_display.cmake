# The setting panels' fit once more on the smallest display the recorder is set up on.
add_test(NAME setup.panels_fit_1024x768
  COMMAND ${CMAKE_SOURCE_DIR}/tests/app/with_display.sh $<TARGET_FILE:setup_gui_tests>
          --gtest_filter=Languages/PanelsFitTest.*)
set_tests_properties(setup.panels_fit_1024x768 PROPERTIES LABELS gui TIMEOUT 300
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  ENVIRONMENT "${DVR_DISPLAY_TEST_ENV};DVR_DISPLAY_SIZE=1024x768")
