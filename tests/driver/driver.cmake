add_executable(dvr_console ${CMAKE_CURRENT_LIST_DIR}/console_driver.cpp)
target_link_libraries(dvr_console PRIVATE dvr_system)
