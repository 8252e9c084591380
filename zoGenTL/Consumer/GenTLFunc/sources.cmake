# The GenTL device function object, compiled into producerlink_core (and so libproducerlink.so).
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gentl_func.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_acquisition.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_listeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_post_process.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_pixel_formats.cpp ${CMAKE_CURRENT_LIST_DIR}/sensor_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_port_remote_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_defective_pixels.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
if(ZO_BUILD_TESTS)
  add_subdirectory(GenTLFunc/tests)
endif()
