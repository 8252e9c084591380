# The GenTL device function object, compiled into producerlink_core (and so libproducerlink.so).
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gentl_func.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_acquisition.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_listeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_post_process.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_pixel_formats.cpp ${CMAKE_CURRENT_LIST_DIR}/sensor_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_port_remote_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_defective_pixels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_code_generator.cpp)
# module feature lists, chunk data and buffer parts, system settings and polling
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/module_feature_lists.cpp ${CMAKE_CURRENT_LIST_DIR}/gentl_chunk_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gentl_system_settings.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The names the preprocessor defines with the headers an application may include before a generated
# feature header: the header generator keeps them out of member names.
set(ZO_MACRO_NAMES ${CMAKE_CURRENT_BINARY_DIR}/GenTLFunc/gentl_macro_names.inc)
add_custom_command(OUTPUT ${ZO_MACRO_NAMES}
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DPROBE=${CMAKE_CURRENT_LIST_DIR}/macro_names_probe.h
          "-DINCLUDES=-I${PROJECT_SOURCE_DIR}/zoORVANT_CPP/include\;-I${PROJECT_SOURCE_DIR}/devhub/include\;-I${PROJECT_SOURCE_DIR}/objmodel/include"
          -DOUT=${ZO_MACRO_NAMES} -DDEPFILE=${ZO_MACRO_NAMES}.d -P ${CMAKE_CURRENT_LIST_DIR}/macro_names.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/macro_names_probe.h ${CMAKE_CURRENT_LIST_DIR}/macro_names.cmake
  DEPFILE ${ZO_MACRO_NAMES}.d
  COMMENT "Reading the macro names of the C, C++ and POSIX headers")
target_sources(producerlink_core PRIVATE ${ZO_MACRO_NAMES})
target_include_directories(producerlink_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/GenTLFunc)
if(ZO_BUILD_TESTS)
  add_subdirectory(GenTLFunc/tests)
endif()
