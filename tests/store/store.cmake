# The helper program of the store's oracle scripts, the ring oracle and the crash test.
add_executable(store_tool ${CMAKE_CURRENT_LIST_DIR}/store_tool.cpp)
target_link_libraries(store_tool PRIVATE dvr_store)
# Its frames are made as fast as the store takes them, in any build.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/store_tool.cpp PROPERTIES COMPILE_OPTIONS -O2)
add_test(NAME store_ring_oracle
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/store_oracle.py ring $<TARGET_FILE:store_tool>)
add_test(NAME store_crash_recovery
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/store_oracle.py crash $<TARGET_FILE:store_tool>)
# A hundred kills at random moments while the ring wraps, with a seed of its own each time (printed).
add_test(NAME store_kills
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/store_kills.py $<TARGET_FILE:store_tool>)
set_tests_properties(store_ring_oracle store_crash_recovery store_kills PROPERTIES
                     LABELS unit TIMEOUT 300 ENVIRONMENT "${DVR_TEST_ENV}")
add_test(NAME store_prepare_script
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/prepare_store_test.sh ${CMAKE_SOURCE_DIR}/scripts/prepare_store.sh
                 $<TARGET_FILE:store_tool> ${CMAKE_CURRENT_LIST_DIR}/store_oracle.py)
set_tests_properties(store_prepare_script PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "${DVR_TEST_ENV}")
add_test(NAME store_playback_oracle
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/playback_oracle.py $<TARGET_FILE:store_tool>)
set_tests_properties(store_playback_oracle PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "${DVR_TEST_ENV}")
add_test(NAME store_fault_injection
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/store_faults.py $<TARGET_FILE:store_tool>)
set_tests_properties(store_fault_injection PROPERTIES LABELS unit TIMEOUT 240 ENVIRONMENT "${DVR_TEST_ENV}")
