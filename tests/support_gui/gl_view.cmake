# The windows' pure layers are tested without a display, but they live in the window library.
# Off-screen contexts of the GL tests come straight from GLX on the test's display.
find_package(X11 REQUIRED)
foreach(_dir gui draw live export)
  file(GLOB _gl_view_units CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*_test.cpp)
  foreach(_f ${_gl_view_units})
    get_filename_component(_b ${_f} NAME_WE)
    target_link_libraries(${_dir}_${_b} PRIVATE ${DVR_GUI_LIBS} wx_gui)
  endforeach()
  file(GLOB _gl_view_gl CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*_gltest.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*_guitest.cpp)
  foreach(_f ${_gl_view_gl})
    get_filename_component(_b ${_f} NAME_WE)
    target_link_libraries(${_dir}_${_b} PRIVATE X11::X11)
  endforeach()
endforeach()
