# Every text the program marks for translation has a finished entry in each catalogue.
find_program(DVR_XGETTEXT xgettext REQUIRED)
file(GLOB _catalogues CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/languages/*.po)
add_test(NAME languages.catalogues_complete
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/catalogue_check.py ${CMAKE_SOURCE_DIR} ${_catalogues})
set_tests_properties(languages.catalogues_complete PROPERTIES LABELS unit TIMEOUT 120)
