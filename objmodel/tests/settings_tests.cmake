# Tests of the settings persistence (included from objmodel/tests/CMakeLists.txt).
set(ZO_OBJMODEL_SRC ${CMAKE_CURRENT_SOURCE_DIR}/../src)

zo_add_gtest(NAME objmodel_settings_text_test LABEL objmodel
  SOURCES settings_text_test.cpp
          ${ZO_OBJMODEL_SRC}/setting_file_reader.cpp
          ${ZO_OBJMODEL_SRC}/setting_file_store.cpp
          ${ZO_OBJMODEL_SRC}/setting_xml_escape.cpp
  LIBS zo_support)
target_include_directories(objmodel_settings_text_test PRIVATE ${ZO_OBJMODEL_SRC})

foreach(store file memory registry)
  zo_add_gtest(NAME objmodel_settings_${store}_test LABEL objmodel
    SOURCES settings_${store}_test.cpp
    LIBS objmodel zo_platform_os)
endforeach()

add_subdirectory(fuzz)

# -- setting files at scale: linear reading, the bound of one file
zo_add_gtest(NAME objmodel_settings_scale_test LABEL objmodel
  SOURCES settings_scale_test.cpp
  LIBS objmodel zo_platform_os)
