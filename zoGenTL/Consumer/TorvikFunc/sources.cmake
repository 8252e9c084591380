# The device-specific layout of the Torvik cameras, compiled into producerlink_core (and so libproducerlink.so).
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/torvik_func.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_request_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_lists.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_aoi_request_info.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_camera_properties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_trigger.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_standard_func.cpp
  ${CMAKE_CURRENT_LIST_DIR}/torvik_standard_settings.cpp ${CMAKE_CURRENT_LIST_DIR}/torvik_variants.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
if(ZO_BUILD_TESTS)
  add_subdirectory(TorvikFunc/tests)
endif()
