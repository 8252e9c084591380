# The Torvik S and X variants of the device-specific layout, compiled into producerlink_core.
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/torvik_s_flash.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_x_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_x_mapping.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
if(ZO_BUILD_TESTS)
  add_subdirectory(TorvikFunc/variant_tests)
endif()
