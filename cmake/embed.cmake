# Turns the web assets into C++ byte arrays at build time, so the program reads nothing
# from disk to serve its page, hash worker, icon, fonts and keep-awake video.
if(CMAKE_CROSSCOMPILING)
  # The tool runs on the build machine, so it is built by the build machine's own compiler.
  set(VQ_EMBED_TOOL ${CMAKE_CURRENT_BINARY_DIR}/vq_embed_host)
  add_custom_command(
    OUTPUT ${VQ_EMBED_TOOL}
    COMMAND c++ -std=c++17 -O2 -o ${VQ_EMBED_TOOL} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed.cpp
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed.cpp
    COMMENT "Building the embedding tool for the build machine"
    VERBATIM)
  add_custom_target(vq_embed_tool DEPENDS ${VQ_EMBED_TOOL})
else()
  add_executable(vq_embed tools/embed.cpp)
  set(VQ_EMBED_TOOL vq_embed)
endif()
set(VQ_EMBEDDED_SOURCES "")
set(VQ_EMBED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded)
file(MAKE_DIRECTORY ${VQ_EMBED_DIR})

# vq_embed(symbol file [more files...]): the files' bytes one after the other, as one asset.
function(vq_embed symbol file)
  set(out ${VQ_EMBED_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VQ_EMBED_TOOL} ${file} ${out} ${symbol} ${ARGN}
    DEPENDS ${file} ${ARGN} ${VQ_EMBED_TOOL}
    COMMENT "Embedding ${file}"
    VERBATIM)
  set(VQ_EMBEDDED_SOURCES ${VQ_EMBEDDED_SOURCES} ${out} PARENT_SCOPE)
endfunction()

# vq_embed_folder(symbol folder): every file of the folder (not below it), as a table by name.
function(vq_embed_folder symbol folder)
  set(out ${VQ_EMBED_DIR}/${symbol}.cpp)
  file(GLOB paths LIST_DIRECTORIES false CONFIGURE_DEPENDS ${folder}/*)
  list(SORT paths)
  set(names "")
  foreach(path IN LISTS paths)
    get_filename_component(name ${path} NAME)
    list(APPEND names ${name})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VQ_EMBED_TOOL} --folder ${folder} ${out} ${symbol} ${names}
    DEPENDS ${paths} ${VQ_EMBED_TOOL}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  set(VQ_EMBEDDED_SOURCES ${VQ_EMBEDDED_SOURCES} ${out} PARENT_SCOPE)
endfunction()

set(VQ_WEB ${CMAKE_CURRENT_SOURCE_DIR}/src/web)
# The page, its icon, hash worker and fonts: made by tools/web_assets.py (cmake/web_assets.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/web_assets.cmake)
vq_embed(asset_awake_webm ${VQ_WEB}/awake/awake.webm)
vq_embed(asset_awake_mp4 ${VQ_WEB}/awake/awake.mp4)
