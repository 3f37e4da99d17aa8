# The editor joins the plug-in: included by plugin/CMakeLists.txt once the targets
# kvplugin and korvane-tilt exist. It brings X11 and cairo (the only libraries the
# bundle needs at run time besides libm and libc), the stb JPEG decoder (header only)
# and the panel picture, embedded as a source generated from assets/kvpanel.jpg.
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

target_sources(kvplugin PRIVATE ${KV_EDITOR_SOURCES} ${KV_PANEL_SRC})
target_link_libraries(kvplugin PUBLIC PkgConfig::KV_GUI_LIBS)
target_link_libraries(korvane-tilt PRIVATE PkgConfig::KV_GUI_LIBS)

# Lets the editor's tests and tools know that the plug-in carries the editor.
set_property(GLOBAL PROPERTY KV_EDITOR_IN_PLUGIN ON)
