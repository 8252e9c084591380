# The Torvik S and X variants of the device-specific layout, compiled into producerlink_core.
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/torvik_s_flash.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_x_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_x_mapping.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_variant_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_s_func.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_x_func.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The X cameras take the lookup tables of the chain's LUT front end.
target_link_libraries(producerlink_core PUBLIC zo_imageproc)
if(ZO_BUILD_TESTS)
  add_subdirectory(TorvikFunc/variant_tests)
endif()
