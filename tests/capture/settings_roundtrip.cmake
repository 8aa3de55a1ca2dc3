# The settings file saved, read back by a fresh recorder and saved again; passwords checked with
# Python's hashlib as the independent oracle.
add_test(NAME capture_settings_roundtrip
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/settings_roundtrip.py $<TARGET_FILE:dvr_console>)
set_tests_properties(capture_settings_roundtrip PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${DVR_TEST_ENV}")
