# Checks that the program's folders depend on each other one way: a source
# file includes the project's headers only from its own folder and from the
# folders below it. Run by CTest as
#   cmake -DSOURCE_DIR=<project> -P layers.cmake
# (the core's folders cannot include widgets at all: their target does not
# link them).

cmake_minimum_required(VERSION 3.25)

# What each folder may include besides itself, bottom to top.
set(below_base "")
set(below_settings base)
set(below_pictures base settings)
set(below_covers base settings pictures)
set(below_ui base settings)
set(below_printing base pictures covers)
set(below_preview base covers printing ui)
set(below_app base settings pictures covers ui printing preview)
# The tools and fuzz targets use the core only.
set(below_tools base settings pictures covers)
set(below_fuzz base settings pictures covers)
set(folders base settings pictures covers ui printing preview app tools fuzz)

# Headers made at configuration, by the folder they belong to.
set(generated_ProgramInfo.h ui)

set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(source_dir ${SOURCE_DIR}/${source} DIRECTORY)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      if(header MATCHES "\\.moc$")
        continue() # made by Qt's meta-object compiler from the file itself
      endif()
      # Beside the file first, then from the project's root.
      get_filename_component(beside ${source_dir}/${header} ABSOLUTE)
      if(EXISTS ${beside})
        file(RELATIVE_PATH resolved ${SOURCE_DIR} ${beside})
      elseif(EXISTS ${SOURCE_DIR}/${header})
        set(resolved ${header})
      elseif(DEFINED generated_${header})
        set(resolved ${generated_${header}}/${header})
      else()
        list(APPEND violations "${source}: \"${header}\" is no header of the project")
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" owner "${resolved}")
      if(NOT owner STREQUAL folder AND NOT owner IN_LIST below_${folder})
        list(APPEND violations "${source} (${folder}/) includes ${resolved} (${owner}/)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the direction of the folders:\n  ${text}")
endif()
message(STATUS "Every folder includes only itself and the folders below it")
