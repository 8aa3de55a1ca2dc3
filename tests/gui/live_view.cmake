# The live view's pure layers live in the windows' library; their unit tests link it (they
# create no window, so no display is needed).
file(GLOB _live_view_units CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_test.cpp)
foreach(_f ${_live_view_units})
  get_filename_component(_b ${_f} NAME_WE)
  if(TARGET gui_${_b})
    target_link_libraries(gui_${_b} PRIVATE dvr_gui)
  endif()
endforeach()
