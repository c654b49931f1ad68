# Shared build helpers.

add_library(dorvak_warnings INTERFACE)
target_compile_options(dorvak_warnings INTERFACE -Wall -Wextra)
add_library(dorvak_includes INTERFACE)
target_include_directories(dorvak_includes INTERFACE ${PROJECT_SOURCE_DIR})

# dorvak_add_library(NAME [SUBDIRS sub...] [DEPS lib...])
# A library made of every .cpp in the calling folder (one component per file), plus the named
# component sub-folders. A folder is one library: nothing here picks files out of another folder.
function(dorvak_add_library name)
  cmake_parse_arguments(A "" "" "SUBDIRS;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub ${A_SUBDIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC dorvak_includes ${A_DEPS} PRIVATE dorvak_warnings)
endfunction()

# dorvak_add_object_library(NAME [DEPS lib...])
# The same as an OBJECT library: for names that upper and lower layers call in each other, whose
# definitions must be linked whole whatever the static-library order.
function(dorvak_add_object_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PUBLIC dorvak_includes ${A_DEPS} PRIVATE dorvak_warnings)
endfunction()

# dorvak_add_65816_program(TARGET SOURCE <file.s> CONFIG <file.cfg>)
# Assembles a 65816 test program with ca65/ld65 into ${CMAKE_CURRENT_BINARY_DIR}/<TARGET>.bin.
find_program(CA65 ca65)
find_program(LD65 ld65)
function(dorvak_add_65816_program target)
  cmake_parse_arguments(A "" "SOURCE;CONFIG" "" ${ARGN})
  if(NOT CA65 OR NOT LD65)
    message(FATAL_ERROR "ca65/ld65 not found (package cc65): run tools/setup-deps.sh")
  endif()
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}.o)
  set(dep ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin)
  get_filename_component(src_dir ${A_SOURCE} DIRECTORY)
  # Two steps so the assembler's dependency file (which names the object) tracks .include files.
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CA65} --cpu 65816 -I ${src_dir} --create-dep ${dep} -o ${obj} ${A_SOURCE}
    DEPENDS ${A_SOURCE}
    DEPFILE ${dep}
    COMMENT "Assembling 65816 program ${target}")
  add_custom_command(OUTPUT ${bin}
    COMMAND ${LD65} -C ${A_CONFIG} -o ${bin} ${obj}
    DEPENDS ${obj} ${A_CONFIG}
    COMMENT "Linking 65816 program ${target}")
  add_custom_target(${target} DEPENDS ${bin})
endfunction()
