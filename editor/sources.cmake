# The editor panel, a static library that every format's glue links: the panel, its
# X11 child window, the X error guard and the status line, knowing no plug-in format.
# It brings X11 and cairo (the only libraries the bundles need at run time besides
# libm and libc), the stb JPEG decoder (header only) and the panel picture, embedded as
# a source generated from assets/kvpanel.jpg.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_GUI_LIBS REQUIRED IMPORTED_TARGET cairo x11)

file(GLOB KV_EDITOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
get_filename_component(KV_PANEL_JPG ${CMAKE_CURRENT_LIST_DIR}/../assets/kvpanel.jpg ABSOLUTE)
set(KV_PANEL_SRC ${CMAKE_CURRENT_BINARY_DIR}/kvpanel_jpg.cpp)
add_custom_command(
  OUTPUT ${KV_PANEL_SRC}
  COMMAND ${CMAKE_COMMAND} -DIN=${KV_PANEL_JPG} -DOUT=${KV_PANEL_SRC} -DSYM=KVPANEL_JPG -DNS=kvgui
          -P ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  DEPENDS ${KV_PANEL_JPG} ${CMAKE_CURRENT_LIST_DIR}/embed.cmake
  COMMENT "Embedding the panel picture"
  VERBATIM)

add_library(kvpanel STATIC ${KV_EDITOR_SOURCES} ${KV_PANEL_SRC})
target_include_directories(kvpanel PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kvpanel PUBLIC kvtilt PkgConfig::KV_GUI_LIBS)

# Lets the editor's tests and tools know that the plug-in carries the editor.
set_property(GLOBAL PROPERTY KV_EDITOR_IN_PLUGIN ON)
