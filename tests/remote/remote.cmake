# A client and a fuzzer written from the protocol's tables alone, against the headless recorder.
add_test(NAME remote_protocol_client
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/protocol_client.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(remote_protocol_client PROPERTIES LABELS unit TIMEOUT 240 ENVIRONMENT "${DVR_TEST_ENV}")
add_test(NAME remote_fuzz_server
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/fuzz_server.py $<TARGET_FILE:dvr_console> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(remote_fuzz_server PROPERTIES LABELS unit TIMEOUT 240 ENVIRONMENT "${DVR_TEST_ENV}")
