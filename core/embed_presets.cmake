# Writes the factory presets (presets/*.preset, state texts with a name= and a
# description= line) into a C++ source as the core's preset table. Run by the build:
#   cmake -DDIR=<presets folder> -DOUT=<source> -P embed_presets.cmake
file(GLOB files "${DIR}/*.preset")
list(SORT files)
set(body "")
foreach(f ${files})
  get_filename_component(stem ${f} NAME_WE)
  string(REGEX REPLACE "^[0-9]+-" "" key "${stem}")
  file(READ ${f} text)
  string(REGEX MATCH "(^|\n)name=([^\n]*)" _ "${text}")
  set(name "${CMAKE_MATCH_2}")
  string(REGEX MATCH "(^|\n)description=([^\n]*)" _ "${text}")
  set(desc "${CMAKE_MATCH_2}")
  if(name STREQUAL "" OR desc STREQUAL "")
    message(FATAL_ERROR "${f}: a preset needs a name= and a description= line")
  endif()
  string(APPEND body "    {\"${key}\", R\"kvp(${name})kvp\", R\"kvp(${desc})kvp\", R\"kvp(${text})kvp\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from presets/*.preset by core/embed_presets.cmake; do not edit.\n"
     "#include \"core/presets.h\"\n\nnamespace kt {\n\nconst FactoryPreset FACTORY_PRESETS[] = {\n${body}};\n"
     "const int FACTORY_PRESET_COUNT = int(sizeof(FACTORY_PRESETS) / sizeof(FACTORY_PRESETS[0]));\n\n}  // namespace kt\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
