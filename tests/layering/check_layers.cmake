# Fails when a file under src/<folder>/ includes a folder that stands above its own in the order
# below (each folder may use itself and the folders before it), or when a folder is not in it.
#   cmake -DSOURCE_DIR=<tree holding src/> -P check_layers.cmake
set(layers support app_config account agents shell lib)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*/*.h" "${SOURCE_DIR}/src/*/*.cpp")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  string(REGEX REPLACE "/.*" "" own "${file}")
  list(FIND layers "${own}" own_rank)
  if(own_rank EQUAL -1)
    string(APPEND faults "src/${file}: the folder ${own} has no place in the layer order\n")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^/\"]+)/.*$" "\\1" used "${line}")
    list(FIND layers "${used}" used_rank)
    if(used_rank GREATER own_rank)
      string(APPEND faults "src/${file} includes ${used}/, which stands above ${own}/\n")
    endif()
  endforeach()
endforeach()

if(faults)
  # A notice is printed as it stands; an error's text would be wrapped.
  message(NOTICE "${faults}")
  list(JOIN layers " <- " order)
  message(FATAL_ERROR "Includes against the layer order ${order}")
endif()
