# The windows' pure layers are tested without a display, but they live in the window library.
file(GLOB _gl_view_units CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_test.cpp)
foreach(_f ${_gl_view_units})
  get_filename_component(_b ${_f} NAME_WE)
  target_link_libraries(gui_${_b} PRIVATE ${DVR_GUI_LIBS} wx_gui)
endforeach()
