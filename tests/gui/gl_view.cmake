# The windows' pure layers are tested without a display, but they live in the window library.
file(GLOB _gl_view_units CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_test.cpp)
foreach(_f ${_gl_view_units})
  get_filename_component(_b ${_f} NAME_WE)
  target_link_libraries(gui_${_b} PRIVATE ${DVR_GUI_LIBS} wx_gui)
endforeach()
# Off-screen contexts of the GL tests come straight from GLX on the test's display.
find_package(X11 REQUIRED)
file(GLOB _gl_view_gl CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_gltest.cpp ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_guitest.cpp)
foreach(_f ${_gl_view_gl})
  get_filename_component(_b ${_f} NAME_WE)
  target_link_libraries(gui_${_b} PRIVATE X11::X11)
endforeach()
