# The GenTL device function object, compiled into producerlink_core (and so libproducerlink.so).
target_sources(producerlink_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gentl_func.cpp)
target_include_directories(producerlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
